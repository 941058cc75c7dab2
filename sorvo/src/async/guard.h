#pragma once
// "Is my owner still there?" for code that goes on after a wait: a coroutine resumed by a
// reply, a timer or a background write, or a callback queued to the event loop. Such code may
// run after the object that started it is gone, so it takes a guard before the wait and checks
// it before it touches its owner again:
//
//     const sorvo::OwnerGuard guard(lifetime_); // a QObject may pass `this` instead
//     co_await std::move(writing);
//     if (!guard)
//         co_return;
//
// An owner that is not a QObject keeps a LifetimeToken member. A QObject may be guarded
// through QPointer, but that only turns false in ~QObject, after the derived destructor and the
// members are gone: an owner whose own tear-down still resumes waiters (it hands out results,
// completes waits) keeps a LifetimeToken as well and ends it on the destructor's first line.
//
// Threads: the token ends, and guards are checked, on the owner's thread. A guard over a token
// may be made and copied on another thread while the owner is alive (a completion queued by a
// worker). Cost: a token allocates one small block when it is made; a guard is a weak
// reference, without allocation.

#include <QObject>
#include <QPointer>

#include <memory>

namespace sorvo {

class LifetimeToken {
public:
    LifetimeToken();
    // A copy belongs to another owner (a copied handle), with a life of its own.
    LifetimeToken(const LifetimeToken &other);
    // The owner stays the owner it was: its guards keep following it.
    LifetimeToken &operator=(const LifetimeToken &other) noexcept;
    ~LifetimeToken();

    // The owner's life ends here, even though its destructor goes on. Ending twice is harmless.
    void end() noexcept;
    bool isAlive() const noexcept { return alive_ != nullptr; }

private:
    friend class OwnerGuard;
    std::shared_ptr<char> alive_;
};

class OwnerGuard {
public:
    explicit OwnerGuard(const LifetimeToken &owner) noexcept : token_(owner.alive_) {}
    explicit OwnerGuard(const QObject *owner) : object_(owner), isObject_(true) {}

    // True while the owner lives.
    bool isAlive() const noexcept { return isObject_ ? !object_.isNull() : !token_.expired(); }
    explicit operator bool() const noexcept { return isAlive(); }

private:
    std::weak_ptr<char> token_;
    QPointer<const QObject> object_;
    bool isObject_ = false;
};

} // namespace sorvo
