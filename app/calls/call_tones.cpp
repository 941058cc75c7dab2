#include "varnel/calls/call_tones.h"

#include "varnel/calls/call_cubit.h"
#include "varnel/calls/call_diagnostics.h"
#include "varnel/calls/call_engine.h"

#include <stdexcept>

namespace varnel::calls {

namespace {

QString playLine(const QString &uri)
{
    return QStringLiteral("tone play ") + uri;
}

QString failLine(const QString &uri, const std::exception &error)
{
    return QStringLiteral("tone FAIL ") + uri + QStringLiteral(": ") + QString::fromUtf8(error.what());
}

} // namespace

QString assetResourcePath(const QString &assetUri)
{
    static const QString prefix = QStringLiteral("asset:///");
    if (!assetUri.startsWith(prefix) || assetUri.size() == prefix.size())
        return {};
    return QStringLiteral(":/varnel/") + assetUri.mid(prefix.size());
}

CallTones::CallTones(PlayerFactory makePlayer) : makePlayer_(std::move(makePlayer)) {}

CallTones::~CallTones() = default;

CallTones &CallTones::shared()
{
    static CallTones tones([] { return callEngine().makeTonePlayer(); });
    return tones;
}

TonePlayer &CallTones::player()
{
    if (!player_)
        player_ = makePlayer_();
    return *player_;
}

QCoro::Task<> CallTones::play(QString uri)
{
    if (current_ == uri)
        co_return;
    // Taken first: a second request while this one opens does nothing.
    current_ = uri;
    try {
        TonePlayer &tonePlayer = player();
        tonePlayer.setLooping(true);
        QCoro::Task<> opening = tonePlayer.open(uri);
        co_await std::move(opening);
        callDiagnostic(playLine(uri));
    } catch (const std::exception &error) {
        callDiagnostic(failLine(uri, error));
        // Only this request's tone: another may have taken over while it opened.
        if (current_ == uri)
            current_.reset();
    }
}

QCoro::Task<> CallTones::stop()
{
    if (!current_)
        co_return;
    current_.reset();
    try {
        QCoro::Task<> stopping = player().stop();
        co_await std::move(stopping);
    } catch (const std::exception &) {
        // A player that cannot stop has nothing playing that we could still reach.
    }
}

CallToneFollower::CallToneFollower(CallCubit &cubit, CallTones &tones, QObject *parent)
    : QObject(parent), tones_(tones), last_(Step::of(cubit.state()))
{
    connect(&cubit, &CallCubit::stateChanged, this, &CallToneFollower::follow);
    // Made while a call already rings: that call's tone plays from here on.
    if (cubit.state().active)
        apply(cubit.state());
}

void CallToneFollower::follow(const CallState &state)
{
    // The tick and the toggles change other fields: the tone goes on as it was.
    const Step step = Step::of(state);
    if (step == last_)
        return;
    last_ = step;
    apply(state);
}

void CallToneFollower::apply(const CallState &state)
{
    callDiagnostic(QStringLiteral("syncTones active=") + QLatin1String(state.active ? "true" : "false") +
                   QStringLiteral(" status=") + toString(state.status) + QStringLiteral(" dir=") +
                   toString(state.direction));
    if (state.active && state.status == CallStatus::ringing) {
        if (state.direction == CallDirection::incoming)
            tones_.ringtone();
        else
            tones_.ringback();
    } else {
        tones_.stop();
    }
}

} // namespace varnel::calls
