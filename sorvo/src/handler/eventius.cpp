#include "sorvo/handler/eventius.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <exception>

namespace sorvo {

Eventius::Eventius() : state_(std::make_shared<State>()) {}

Eventius::~Eventius() = default;

Eventius::Off Eventius::on(const QString &event, Listener listener)
{
    Entry entry{std::make_shared<Listener>(std::move(listener)), std::make_shared<bool>(true)};
    state_->events[event].push_back(entry);
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<bool> weakActive = entry.active;
    return [weakState, weakActive, event] {
        auto state = weakState.lock();
        auto active = weakActive.lock();
        if (!state || !active || !*active)
            return;
        *active = false;
        auto found = state->events.find(event);
        if (found == state->events.end())
            return;
        std::vector<Entry> &list = found.value();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->active == active) {
                list.erase(it);
                return;
            }
        }
    };
}

bool Eventius::emitEvent(const QString &event, const std::any &data)
{
    // A snapshot, so that listeners may change the list while it is walked; the shared active
    // flags tell which entries were removed meanwhile.
    const std::vector<Entry> listeners = state_->events[event];
    for (const Entry &entry : listeners) {
        if (!*entry.active)
            continue;
        try {
            (*entry.listener)(data);
        } catch (const SorvoException &e) {
            Log::error(QStringLiteral("Listener of \"%1\" failed: %2").arg(event, e.toString()));
            return false;
        } catch (const std::exception &e) {
            Log::error(QStringLiteral("Listener of \"%1\" failed: %2").arg(event, QString::fromUtf8(e.what())));
            return false;
        } catch (...) {
            Log::error(QStringLiteral("Listener of \"%1\" failed").arg(event));
            return false;
        }
    }
    return true;
}

int Eventius::listenerCount(const QString &event) const
{
    auto found = state_->events.constFind(event);
    return found == state_->events.constEnd() ? 0 : int(found->size());
}

bool Eventius::knows(const QString &event) const
{
    return state_->events.contains(event);
}

}  // namespace sorvo
