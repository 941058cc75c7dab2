#include "varnel/store/live_query.h"

#include "varnel/store/chat_database.h"
#include "varnel/store/store_exception.h"

namespace varnel {

LiveQueryBase::LiveQueryBase(ChatDatabase &db, Collections watched) : store_(&db), watched_(watched)
{
    connect(&db, &ChatDatabase::collectionsChanged, this, &LiveQueryBase::onCollectionsChanged);
    connect(&db, &ChatDatabase::closed, this, [this] { stopped_ = true; });
}

LiveQueryBase::~LiveQueryBase() = default;

void LiveQueryBase::start()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!stopped_)
                emit updated();
        },
        Qt::QueuedConnection);
}

void LiveQueryBase::refreshSoon()
{
    onCollectionsChanged(watched_);
}

void LiveQueryBase::onCollectionsChanged(Collections changed)
{
    if (!(changed & watched_) || refreshPending_ || stopped_)
        return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &LiveQueryBase::refresh, Qt::QueuedConnection);
}

void LiveQueryBase::refresh()
{
    refreshPending_ = false;
    if (stopped_ || !store_)
        return;
    try {
        if (rerun())
            emit updated();
    } catch (const StoreException &) {
        stopped_ = true;
    }
}

} // namespace varnel
