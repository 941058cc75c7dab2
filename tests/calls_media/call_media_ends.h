#pragma once
// Two ends of a call's media in one test process: each sends a test tone, reports its levels and
// hands its candidates straight to the other; the offer and answer go across directly.

#include "support/wait.h"

#include "varnel/calls/webrtc_call_media.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace varnel::test::calls {

using namespace varnel::calls;

// A tone this loud at the far side is the tone, not noise or comfort noise.
inline constexpr double kHeardDb = -35.0;
// Muted audio is digital silence after the encoder.
inline constexpr double kSilentDb = -70.0;

// What the session would see: every callback of every media, with the media it came from.
struct Heard {
    QString from;
    QString what; // a state's name, or "candidate"
};

// A 440 Hz tone in, nothing out, levels reported, and ICE on 127.0.0.1 only.
inline CallMediaSettings loopbackSettings()
{
    CallMediaSettings settings;
    settings.testSource = true;
    settings.silentOutput = true;
    settings.localAddresses = {QStringLiteral("127.0.0.1")};
    settings.reportLevels = true;
    return settings;
}

// One end of a call in the test.
class End {
public:
    End(QString label, QList<Heard> *heard, CallMediaSettings settings = loopbackSettings()) : label_(std::move(label))
    {
        media = std::make_unique<WebrtcCallMedia>(
            [this, heard](const QString &line, const QString &mid, int mline) {
                heard->append({label_, QStringLiteral("candidate")});
                candidates.append(line);
                if (far && !far->disposed)
                    far->media->addIceCandidate(line, mid, mline);
            },
            [this, heard](PeerConnectionState state) {
                heard->append({label_, toString(state)});
                states.append(state);
                if (disposeWhenConnecting && state == PeerConnectionState::connecting && !disposed) {
                    startDispose(heard->size());
                    if (far)
                        far->startDispose(heard->size());
                }
            },
            settings);
        QObject::connect(media.get(), &WebrtcCallMedia::receivedLevel, media.get(),
                         [this](double peakDb) { lastPeakDb = peakDb; });
    }

    bool connected() const { return states.contains(PeerConnectionState::connected); }

    void dispose()
    {
        disposed = true;
        await(media->dispose());
    }

    // Without waiting, as a session lets its old media go.
    void startDispose(qsizetype heardSoFar)
    {
        disposed = true;
        heardAtDispose = heardSoFar;
        disposing.emplace(media->dispose());
    }

    void finishDispose()
    {
        if (disposing)
            await(*disposing);
    }

    QString label_;
    std::unique_ptr<WebrtcCallMedia> media;
    End *far = nullptr;
    bool disposed = false;
    bool disposeWhenConnecting = false;
    qsizetype heardAtDispose = 0;
    std::optional<QCoro::Task<>> disposing;
    QList<PeerConnectionState> states;
    QStringList candidates; // the local candidate lines, in order
    double lastPeakDb = -1000.0;
};

inline void pair(End &a, End &b)
{
    a.far = &b;
    b.far = &a;
}

// Caller's offer to the callee, the callee's answer back.
inline void negotiate(End &caller, End &callee)
{
    const QString offer = await(caller.media->createOffer());
    await(callee.media->setRemoteOffer(offer));
    const QString answer = await(callee.media->createAnswer());
    await(caller.media->setRemoteAnswer(answer));
}

// As far as the call lives: an end torn down on the way (from its own state callback, while a
// step is awaited) fails the step after, which is what a session that hung up expects.
inline void negotiateUntilDisposed(End &caller, End &callee)
{
    try {
        negotiate(caller, callee);
    } catch (const std::runtime_error &) {
        if (!caller.disposed && !callee.disposed)
            throw;
    }
}

inline QStringList names(const QList<PeerConnectionState> &states)
{
    QStringList out;
    for (PeerConnectionState state : states)
        out.append(toString(state));
    return out;
}

} // namespace varnel::test::calls
