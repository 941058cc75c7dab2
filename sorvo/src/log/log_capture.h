#pragma once
// Captures what the logger forwards and prints while it lives, and puts the previous hook and
// output back when it goes. Meant for tests that check what the library logged:
//
//   sorvo::LogCapture capture;
//   ... code under test ...
//   QVERIFY(capture.hookTexts().contains("warning IQ bind result is missing"));

#include "sorvo/log/log.h"

#include <QStringList>
#include <memory>
#include <mutex>

namespace sorvo {

class LogCapture {
public:
    // With quiet set, printed lines are captured only; otherwise they also go where they went before.
    explicit LogCapture(bool quiet = true)
        : previousHook_(Log::appHook()), previousOutput_(Log::output()), state_(std::make_shared<State>())
    {
        Log::setAppHook([state = state_](const QString &text) {
            std::lock_guard lock(state->mutex);
            state->hookTexts.append(text);
        });
        Log::setOutput([state = state_, quiet, previous = previousOutput_](const QString &line) {
            {
                std::lock_guard lock(state->mutex);
                state->lines.append(line);
            }
            if (quiet)
                return;
            if (previous)
                previous(line);
            else
                Log::printToStandardOutput(line);
        });
    }

    ~LogCapture()
    {
        Log::setAppHook(previousHook_);
        Log::setOutput(previousOutput_);
    }

    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // What the hook received: "error x", "warning y", "info z".
    QStringList hookTexts() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->hookTexts;
    }

    // The printed console lines, colours included.
    QStringList lines() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->lines;
    }

    void clear()
    {
        std::lock_guard lock(state_->mutex);
        state_->hookTexts.clear();
        state_->lines.clear();
    }

private:
    struct State {
        std::mutex mutex;
        QStringList hookTexts;
        QStringList lines;
    };

    Log::Hook previousHook_;
    Log::Output previousOutput_;
    std::shared_ptr<State> state_;
};

} // namespace sorvo
