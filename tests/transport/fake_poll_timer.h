#pragma once
// A poll timer that only fires when the test says so, and remembers every delay it was armed with.

#include "sorvo/native/poll_timer.h"

#include <QList>

#include <memory>

struct FakePollTimerState {
    QList<int> delays;  // ms, one per start()
    std::function<void()> pending;
    int created = 0;

    bool isArmed() const { return bool(pending); }
    // Runs the pending shot; false when nothing was armed.
    bool fire()
    {
        if (!pending)
            return false;
        auto callback = std::exchange(pending, nullptr);
        callback();
        return true;
    }
    int lastDelay() const { return delays.isEmpty() ? -1 : delays.last(); }
};

class FakePollTimer final : public sorvo::PollTimer {
public:
    explicit FakePollTimer(std::shared_ptr<FakePollTimerState> state) : state_(std::move(state)) {}

    void start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        state_->delays.append(int(delay.count()));
        state_->pending = std::move(callback);
    }
    void cancel() override { state_->pending = nullptr; }
    bool isPending() const override { return state_->isArmed(); }

    static sorvo::PollTimerFactory factory(std::shared_ptr<FakePollTimerState> state)
    {
        return [state] {
            ++state->created;
            return std::make_unique<FakePollTimer>(state);
        };
    }

private:
    std::shared_ptr<FakePollTimerState> state_;
};
