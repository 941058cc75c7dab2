/*
 * Wraps each timer of the inner clock so that a callback runs inside the client's log scope and a
 * try block. Cancelling and the pending state pass straight to the inner timer, which holds the
 * wrapped callback.
 */
#include "sorvo/async/guarded_clock.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <exception>

namespace sorvo {

namespace {

class GuardedTimer final : public Timer {
public:
    GuardedTimer(std::unique_ptr<Timer> inner, std::shared_ptr<Log> log)
        : inner_(std::move(inner)), log_(std::move(log))
    {
    }

    void start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        // The shot carries its own reference to the logger instead of reading log_ through this
        // wrapper.
        inner_->start(delay, [log = log_, callback = std::move(callback)] {
            // Opened outside the try block, so the scope is still in place when the catch blocks
            // log.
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
    std::unique_ptr<Timer> inner_;
    std::shared_ptr<Log> log_;
};

} // namespace

std::unique_ptr<Timer> GuardedClock::createTimer()
{
    return std::make_unique<GuardedTimer>(inner_.createTimer(), log_);
}

} // namespace sorvo
