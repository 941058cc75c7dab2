#pragma once
// Eventius: the client's event bus. One per transport, so two clients in one process never hear
// each other.
//
// Every event has one typed key, defined once in events.h: Event<T> names an event whose payload
// is a T, Event<void> one without a payload, and EventFamily<T> a set of events with one payload
// type told apart by a name known only at run time (a presence type, a publish-subscribe node).
// Listening and emitting go through the key, so a misspelt name, a listener of another payload
// type and an emission with a payload of another type do not compile. A listener names its
// payload: it takes exactly `const T &` (or `T`), or nothing for Event<void>; a generic lambda or
// one taking std::any would accept anything and is refused as well.
//
// Listeners of an event run in subscription order, synchronously, inside emitEvent(). A listener
// that throws ends that emission: later listeners of the same emission are not called. The
// exception is logged and stops at emitEvent(), so it can never unwind into the event loop that
// delivered the network data. A listener may subscribe or unsubscribe during an emission: a
// listener removed then is not called any more, one added then is called from the next emission
// on.

#include <QHash>
#include <QLatin1String>
#include <QString>

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvo {

// The key of one event whose payload is a T (void: no payload). The name is Latin-1 and written
// only here, in the key's one definition.
template <class T> struct Event {
    using Payload = T;
    const char *name;

    QString key() const { return QLatin1String(name); }
};

template <class T> struct EventFamily;

// One member of an EventFamily: a key whose name was put together at run time. Only its family
// makes one, so that no name outside events.h becomes a key.
template <class T> class FamilyEvent {
public:
    using Payload = T;

    const QString &key() const { return name_; }

private:
    friend struct EventFamily<T>;
    explicit FamilyEvent(QString name) : name_(std::move(name)) {}

    QString name_;
};

// Events that share a payload type and differ by a run-time part of their name: the family's
// prefix followed by the member's name.
template <class T> struct EventFamily {
    const char *prefix;

    FamilyEvent<T> operator()(const QString &member) const { return FamilyEvent<T>(QLatin1String(prefix) + member); }
};

template <class K>
concept EventKey = requires(const K &key)
{
    typename K::Payload;
    {
        key.key()
        } -> std::convertible_to<QString>;
};

namespace detail {

template <class... A> struct Arguments {
};

// The parameters of a plain (non-template, non-overloaded) call operator or function; void when
// there is no single one to inspect.
template <class M> struct MemberCall {
    using type = void;
};
template <class R, class C, class... A> struct MemberCall<R (C::*)(A...)> {
    using type = Arguments<A...>;
};
template <class R, class C, class... A> struct MemberCall<R (C::*)(A...) const> {
    using type = Arguments<A...>;
};
template <class R, class C, class... A> struct MemberCall<R (C::*)(A...) noexcept> {
    using type = Arguments<A...>;
};
template <class R, class C, class... A> struct MemberCall<R (C::*)(A...) const noexcept> {
    using type = Arguments<A...>;
};

template <class F, class = void> struct CallOf {
    using type = void;
};
template <class F> struct CallOf<F, std::void_t<decltype(&F::operator())>> : MemberCall<decltype(&F::operator())> {
};
template <class R, class... A> struct CallOf<R (*)(A...), void> {
    using type = Arguments<A...>;
};
template <class R, class... A> struct CallOf<R (*)(A...) noexcept, void> {
    using type = Arguments<A...>;
};

template <class Args, class T> struct Accepts : std::false_type {
};
template <class T> struct Accepts<Arguments<>, T> : std::is_void<T> {
};
template <class A, class T>
struct Accepts<Arguments<A>, T>
    : std::bool_constant<!std::is_void_v<T> && std::is_same_v<std::remove_cvref_t<A>, T> &&
                         (!std::is_reference_v<A> || std::is_const_v<std::remove_reference_t<A>>)> {
};

} // namespace detail

// Whether F listens to events with payload T (see above).
template <class F, class T>
inline constexpr bool kIsListenerOf = detail::Accepts<typename detail::CallOf<std::decay_t<F>>::type, T>::value;

class Eventius {
public:
    // Removes the one subscription it was returned for; later calls do nothing. Safe to call
    // after the bus is gone.
    using Off = std::function<void()>;

    Eventius();
    ~Eventius();
    Eventius(const Eventius &) = delete;
    Eventius &operator=(const Eventius &) = delete;

    template <EventKey K, class F> Off on(const K &event, F listener)
    {
        using T = typename K::Payload;
        static_assert(kIsListenerOf<F, T>, "a listener takes exactly the event's payload type (const T &), "
                                           "or nothing for an event without payload");
        if constexpr (std::is_void_v<T>)
            return subscribe(event.key(), [listener = std::move(listener)](const std::any &) mutable { listener(); });
        else
            return subscribe(event.key(), [listener = std::move(listener)](const std::any &data) mutable {
                listener(std::any_cast<const T &>(data));
            });
    }

    // Calls every listener of the event. False when a listener threw (the emission stopped
    // there and the failure was logged). An event that nobody listens to gets an empty list.
    template <EventKey K>
    requires std::is_void_v<typename K::Payload>
    bool emitEvent(const K &event) { return emitNamed(event.key(), std::any()); }

    template <EventKey K, class U> bool emitEvent(const K &event, const U &data)
    {
        static_assert(std::is_same_v<U, typename K::Payload>, "an event is emitted with exactly its payload type");
        return emitNamed(event.key(), std::any(data));
    }

    // Listeners currently subscribed to the event.
    template <EventKey K> int listenerCount(const K &event) const { return countNamed(event.key()); }
    // Whether the bus has a (possibly empty) list for the event.
    template <EventKey K> bool knows(const K &event) const { return state_->events.contains(event.key()); }

private:
    using Listener = std::function<void(const std::any &data)>;

    Off subscribe(const QString &name, Listener listener);
    bool emitNamed(const QString &name, const std::any &data);
    int countNamed(const QString &name) const;

    struct Entry {
        std::shared_ptr<Listener> listener;
        std::shared_ptr<bool> active;
    };
    struct State {
        QHash<QString, std::vector<Entry>> events;
    };
    std::shared_ptr<State> state_;
};

} // namespace sorvo
