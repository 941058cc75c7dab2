// What event keys refuse at compile time. As it stands this file compiles (a target of the
// normal build); each EVENT_KEYS_* case adds one line that must not compile, and the test
// client_event_keys builds each case and expects the compiler's refusal.
#include "sorvo/handler/events.h"

#include <any>

using namespace sorvo;

// The listener trait, where a static check reads best.
static_assert(kIsListenerOf<void (*)(const TransportState &), TransportState>);
static_assert(kIsListenerOf<void (*)(TransportState), TransportState>);
static_assert(kIsListenerOf<void (*)(), void>);
static_assert(!kIsListenerOf<void (*)(const QString &), TransportState>);
static_assert(!kIsListenerOf<void (*)(TransportState &), TransportState>);
static_assert(!kIsListenerOf<void (*)(const std::any &), TransportState>);
static_assert(!kIsListenerOf<void (*)(const TransportState &), void>);
static_assert(!kIsListenerOf<void (*)(), TransportState>);

int main()
{
    Eventius bus;
    bus.on(kStateEvent, [](const TransportState &) {});
    bus.on(kStartSessionEvent, [] {});
    bus.on(kPresenceTypeEvents(QStringLiteral("subscribe")), [](const std::shared_ptr<Presence> &) {});
    bus.emitEvent(kStateEvent, TransportState::connected);
    bus.emitEvent(kStartSessionEvent);
#if defined(EVENT_KEYS_WRONG_LISTENER)
    bus.on(kStateEvent, [](const QString &) {});
#elif defined(EVENT_KEYS_ANY_LISTENER)
    bus.on(kMessageEvent, [](const std::any &) {});
#elif defined(EVENT_KEYS_GENERIC_LISTENER)
    bus.on(kMessageEvent, [](const auto &) {});
#elif defined(EVENT_KEYS_LISTENER_FOR_NO_PAYLOAD)
    bus.on(kEndSessionEvent, [](const QString &) {});
#elif defined(EVENT_KEYS_WRONG_PAYLOAD)
    bus.emitEvent(kSmResumedEvent, QStringLiteral("7"));
#elif defined(EVENT_KEYS_MISSING_PAYLOAD)
    bus.emitEvent(kFailedAuthenticationEvent);
#elif defined(EVENT_KEYS_NAME_AS_TEXT)
    bus.on(QStringLiteral("anything"), [](const TransportState &) {});
#elif defined(EVENT_KEYS_MISSPELT_KEY)
    bus.on(stateEvnt, [](const TransportState &) {});
#endif
    return 0;
}
