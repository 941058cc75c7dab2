// What event keys refuse at compile time. As it stands this file compiles (a target of the
// normal build); each EVENT_KEYS_* case adds one line that must not compile, and the test
// client_event_keys builds each case and expects the compiler's refusal.
#include "sorvo/handler/events.h"

#include <any>

using namespace sorvo;

// The listener trait, where a static check reads best.
static_assert(isListenerOf<void (*)(const TransportState &), TransportState>);
static_assert(isListenerOf<void (*)(TransportState), TransportState>);
static_assert(isListenerOf<void (*)(), void>);
static_assert(!isListenerOf<void (*)(const QString &), TransportState>);
static_assert(!isListenerOf<void (*)(TransportState &), TransportState>);
static_assert(!isListenerOf<void (*)(const std::any &), TransportState>);
static_assert(!isListenerOf<void (*)(const TransportState &), void>);
static_assert(!isListenerOf<void (*)(), TransportState>);

int main()
{
    Eventius bus;
    bus.on(stateEvent, [](const TransportState &) {});
    bus.on(startSessionEvent, [] {});
    bus.on(presenceTypeEvents(QStringLiteral("subscribe")), [](const std::shared_ptr<Presence> &) {});
    bus.emitEvent(stateEvent, TransportState::connected);
    bus.emitEvent(startSessionEvent);
#if defined(EVENT_KEYS_WRONG_LISTENER)
    bus.on(stateEvent, [](const QString &) {});
#elif defined(EVENT_KEYS_ANY_LISTENER)
    bus.on(messageEvent, [](const std::any &) {});
#elif defined(EVENT_KEYS_GENERIC_LISTENER)
    bus.on(messageEvent, [](const auto &) {});
#elif defined(EVENT_KEYS_LISTENER_FOR_NO_PAYLOAD)
    bus.on(endSessionEvent, [](const QString &) {});
#elif defined(EVENT_KEYS_WRONG_PAYLOAD)
    bus.emitEvent(smResumedEvent, QStringLiteral("7"));
#elif defined(EVENT_KEYS_MISSING_PAYLOAD)
    bus.emitEvent(failedAuthenticationEvent);
#elif defined(EVENT_KEYS_NAME_AS_TEXT)
    bus.on(QStringLiteral("anything"), [](const TransportState &) {});
#elif defined(EVENT_KEYS_MISSPELT_KEY)
    bus.on(stateEvnt, [](const TransportState &) {});
#endif
    return 0;
}
