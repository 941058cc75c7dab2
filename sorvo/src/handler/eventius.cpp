/*
 * Keeps a list of listeners per event name and calls them in order. subscribe() appends an entry
 * and returns a closure that takes it out again; emitNamed() walks a copy of the list. The
 * closures refer to the shared State only weakly, so one that outlives the bus finds it gone and
 * does nothing.
 */
#include "sorvo/handler/eventius.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <exception>

namespace sorvo {

Eventius::Eventius() : state_(std::make_shared<State>()) {}

Eventius::~Eventius() = default;

Eventius::Off Eventius::subscribe(const QString &name, Listener listener)
{
    Entry entry{std::make_shared<Listener>(std::move(listener)), std::make_shared<bool>(true)};
    state_->events[name].push_back(entry);
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<bool> weakActive = entry.active;
    return [weakState, weakActive, name] {
        auto state = weakState.lock();
        auto active = weakActive.lock();
        // The flag is cleared before the entry is erased, because a running emission walks its own
        // copy and sees only the flag.
        if (!state || !active || !*active)
            return;
        *active = false;
        auto found = state->events.find(name);
        if (found == state->events.end())
            return;
        std::vector<Entry> &list = found.value();
        for (auto it = list.begin(); it != list.end(); ++it) {
            // The flag's address identifies the subscription, so subscribing equal listeners twice
            // gives two separately removable entries.
            if (it->active == active) {
                list.erase(it);
                return;
            }
        }
    };
}

bool Eventius::emitNamed(const QString &name, const std::any &data)
{
    // A snapshot, so that listeners may change the list while it is walked; the shared active
    // flags tell which entries were removed meanwhile.
    const std::vector<Entry> listeners = state_->events[name];
    for (const Entry &entry : listeners) {
        if (!*entry.active)
            continue;
        try {
            (*entry.listener)(data);
        } catch (const SorvoException &e) {
            Log::error(QStringLiteral("Listener of \"%1\" failed: %2").arg(name, e.toString()));
            return false;
        } catch (const std::exception &e) {
            Log::error(QStringLiteral("Listener of \"%1\" failed: %2").arg(name, QString::fromUtf8(e.what())));
            return false;
        } catch (...) {
            Log::error(QStringLiteral("Listener of \"%1\" failed").arg(name));
            return false;
        }
    }
    return true;
}

int Eventius::countNamed(const QString &name) const
{
    // constFind() adds nothing, whereas the operator[] in emitNamed() creates an empty list, which
    // knows() then reports.
    auto found = state_->events.constFind(name);
    return found == state_->events.constEnd() ? 0 : int(found->size());
}

} // namespace sorvo
