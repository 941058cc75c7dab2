/*
 * Supplies a client's time source and timer factory, and can wrap that factory so that callbacks
 * run inside a log scope and a try block. The wrapping touches start() alone; cancelling and the
 * pending state go straight to the inner timer.
 */
#include "sorvo/transport/timing.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <exception>

namespace sorvo {

Timing Timing::system()
{
    Timing timing;
    timing.timers = makeQtPollTimer;
    timing.now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    };
    return timing;
}

namespace {

class GuardedTimer final : public PollTimer {
public:
    GuardedTimer(std::unique_ptr<PollTimer> inner, std::shared_ptr<Log> log) : inner_(std::move(inner)), log_(std::move(log)) {}

    void start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        // The lambda holds its own log pointer and callback rather than this, so a running shot
        // does not reach back into the GuardedTimer.
        inner_->start(delay, [log = log_, callback = std::move(callback)] {
            Log::Scope scope(log);
            try {
                callback();
            } catch (const SorvoException &e) {
                Log::error(QStringLiteral("Timer callback failed: ") + e.toString());
            } catch (const std::exception &e) {
                Log::error(QStringLiteral("Timer callback failed: ") + QString::fromUtf8(e.what()));
            } catch (...) {
                Log::error(QStringLiteral("Timer callback failed"));
            }
        });
    }
    void cancel() override { inner_->cancel(); }
    bool isPending() const override { return inner_->isPending(); }

private:
    std::unique_ptr<PollTimer> inner_;
    std::shared_ptr<Log> log_;
};

}  // namespace

Timing Timing::guarded(std::shared_ptr<Log> log) const
{
    Timing out = *this;
    // Settled here because calling an empty std::function throws; makeTimer() falls back to the
    // same Qt timer.
    PollTimerFactory inner = timers ? timers : PollTimerFactory(makeQtPollTimer);
    out.timers = [inner, log]() -> std::unique_ptr<PollTimer> { return std::make_unique<GuardedTimer>(inner(), log); };
    return out;
}

std::unique_ptr<PollTimer> Timing::makeTimer() const
{
    return timers ? timers() : makeQtPollTimer();
}

}  // namespace sorvo
