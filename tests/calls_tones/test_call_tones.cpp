// The call tones: which requests reach the player (a repeat does not restart, a stop with
// nothing playing does nothing, a failing tone is logged and tried again, a request while the
// first still opens does nothing), the tones following a call's states, and the program's own
// tone assets.

#include "support/manual_clock.h"
#include "support/wait.h"

#include "varnel/calls/call_cubit.h"
#include "varnel/calls/call_tones.h"
#include "varnel/calls/gst_tone_player.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <stdexcept>

using namespace varnel::calls;
using varnel::test::await;
using varnel::test::ManualClock;
using varnel::test::settle;

namespace {

// The player's side of the story: every call it got, in order, with short names for the assets.
struct PlayerLog {
    // One list takes setLooping, open and stop alike, so comparing it checks the order between
    // them as well as their number.
    QStringList calls;
    // Holds the names shortName() returns, not the asset URIs, because open() looks them up after
    // shortening.
    QStringList failing;                               // assets that do not open
    // Null lets open() run straight through. The test completes it through this same pointer to
    // release a waiting open().
    std::shared_ptr<sorvo::Completion<bool>> holdOpen; // while set and pending, open() waits on it
    // Counts factory calls rather than opens, which shows whether one player is reused for several
    // tones.
    int made = 0;
};

// A URI that is neither tone comes back unchanged, so an unexpected asset shows in full in a
// failed comparison.
QString shortName(const QString &uri)
{
    if (uri == CallTones::kRingtone)
        return QStringLiteral("ringtone");
    if (uri == CallTones::kRingback)
        return QStringLiteral("ringback");
    return uri;
}

class FakePlayer final : public TonePlayer {
public:
    // The log is borrowed, not owned, and must outlive the player. The tests declare their
    // PlayerLog before the CallTones for that reason, since locals are destroyed in reverse order.
    explicit FakePlayer(PlayerLog *log) : log_(log) {}

    void setLooping(bool looping) override
    {
        log_->calls.append(looping ? QStringLiteral("loop") : QStringLiteral("once"));
    }

    // The request is recorded before the wait and before the failure, so a held or failing open
    // still appears in the list. The URI is taken by value because the coroutine may be suspended
    // after the caller's string is gone.
    QCoro::Task<> open(QString assetUri) override
    {
        const QString name = shortName(assetUri);
        log_->calls.append(QStringLiteral("open ") + name);
        // The local copy of the shared pointer keeps the completion alive while this coroutine is
        // suspended on it, even if the log's pointer is replaced meanwhile.
        if (std::shared_ptr<sorvo::Completion<bool>> hold = log_->holdOpen)
            co_await *hold;
        // The exception's text matters: requests() expects it word for word at the end of the
        // logged failure line.
        if (log_->failing.contains(name))
            throw std::runtime_error("no such asset");
    }

    QCoro::Task<> stop() override
    {
        log_->calls.append(QStringLiteral("stop"));
        // Without a co_return this body would not be a coroutine and would have no Task to return.
        co_return;
    }

private:
    PlayerLog *log_;
};

CallTones::PlayerFactory fakeFactory(PlayerLog *log)
{
    return [log] {
        ++log->made;
        return std::make_unique<FakePlayer>(log);
    };
}

QStringList callLines(const sorvo::Log &log, const QString &start)
{
    QStringList lines;
    for (const sorvo::LogEvent &event : log.events()) {
        if (event.message.startsWith(start))
            lines.append(event.message);
    }
    return lines;
}

const CallPeer kPeer = CallPeer::of(QStringLiteral("bob@example.org"), QStringLiteral("Bob"));

} // namespace

class TestCallTones : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs each slot with the one of the same name ending in _data, and runs it once per
    // row with fresh locals.
    void requests_data();
    void requests();
    void requestWhileOpening();
    void followsTheCall_data();
    void followsTheCall();
    void assets_data();
    void assets();
    void gstPlayer();
};

void TestCallTones::requests_data()
{
    QTest::addColumn<QString>("requests");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("playerCalls");
    QTest::addColumn<QString>("current"); // "" for none
    QTest::addColumn<int>("failLines");

    QTest::newRow("a repeated ringtone plays once, without restarting")
        << "ringtone ringtone"
        << "" << QStringList{"loop", "open ringtone"} << "ringtone" << 0;
    // No stop is expected between the two opens: changing tone is a new loop and open on the
    // player already there.
    QTest::newRow("the other tone opens on the same player")
        << "ringtone ringback"
        << "" << QStringList{"loop", "open ringtone", "loop", "open ringback"} << "ringback" << 0;
    QTest::newRow("stop with nothing playing does nothing") << "stop"
                                                            << "" << QStringList{} << "" << 0;
    QTest::newRow("stop stops once") << "ringback stop stop"
                                     << "" << QStringList{"loop", "open ringback", "stop"} << "" << 0;
    QTest::newRow("after a stop the same tone plays again")
        << "ringtone stop ringtone"
        << "" << QStringList{"loop", "open ringtone", "stop", "loop", "open ringtone"} << "ringtone" << 0;
    // After the first failure no tone is current, so the second request is not taken for a repeat:
    // it gives another loop and open, and a second failure line.
    QTest::newRow("a missing asset is logged each time and tried again")
        << "ringtone ringtone"
        << "ringtone" << QStringList{"loop", "open ringtone", "loop", "open ringtone"} << "" << 2;
    QTest::newRow("a failed tone leaves nothing to stop")
        << "ringtone stop"
        << "ringtone" << QStringList{"loop", "open ringtone"} << "" << 1;
}

void TestCallTones::requests()
{
    QFETCH(QString, requests);
    QFETCH(QString, failing);
    QFETCH(QStringList, playerCalls);
    QFETCH(QString, current);
    QFETCH(int, failLines);

    auto log = sorvo::Log::create();
    // The scope must stand before the requests run, because their log lines are read back from
    // this log below.
    const sorvo::Log::Scope scope(log);
    PlayerLog player;
    // Splitting an empty column without SkipEmptyParts would give a list with one empty name
    // instead of an empty list.
    player.failing = failing.split(u' ', Qt::SkipEmptyParts);
    CallTones tones(fakeFactory(&player));

    // Each request is awaited to its end before the next begins, so no two overlap here;
    // requestWhileOpening() covers the overlap.
    for (const QString &request : requests.split(u' ')) {
        if (request == u"ringtone")
            await(tones.ringtone());
        else if (request == u"ringback")
            await(tones.ringback());
        else
            await(tones.stop());
    }
    QCOMPARE(player.calls, playerCalls);
    // Whether there is a tone is compared first, so a missing one fails here and the guarded
    // dereference below is only reached with a value.
    QCOMPARE(tones.currentTone().has_value(), !current.isEmpty());
    if (tones.currentTone())
        QCOMPARE(shortName(*tones.currentTone()), current);
    // The bound is "at most one" rather than "exactly one" so that a row with only a stop may make
    // no player at all.
    QVERIFY(player.made <= 1);

    const QStringList fails = callLines(*log, QStringLiteral("[call] tone FAIL "));
    QCOMPARE(fails.size(), failLines);
    // The ringtone can be named outright because it is the only asset any row makes fail.
    for (const QString &line : fails)
        QCOMPARE(line, QStringLiteral("[call] tone FAIL ") + CallTones::kRingtone + QStringLiteral(": no such asset"));
    // Rows with a failure are left out, as is the row whose player got no calls, since neither has
    // to log a tone as playing.
    if (failLines == 0 && !playerCalls.isEmpty())
        QVERIFY(!callLines(*log, QStringLiteral("[call] tone play asset:///assets/sounds/")).isEmpty());
}

void TestCallTones::requestWhileOpening()
{
    PlayerLog player;
    player.holdOpen = std::make_shared<sorvo::Completion<bool>>();
    CallTones tones(fakeFactory(&player));

    // A QCoro task starts running when it is called, so the first request is already waiting
    // inside open() when the second is made.
    QCoro::Task<> first = tones.ringtone();
    QCoro::Task<> second = tones.ringtone();
    QVERIFY(second.isReady());
    // The second request must leave no trace while the first is held, and again after it finishes,
    // which shows it was dropped and not queued.
    QCOMPARE(player.calls, (QStringList{"loop", "open ringtone"}));

    // This has to come before awaiting the first request, which cannot finish while its open() is
    // held.
    player.holdOpen->complete(true);
    await(first);
    QCOMPARE(player.calls, (QStringList{"loop", "open ringtone"}));
    QCOMPARE(tones.currentTone(), std::optional<QString>(CallTones::kRingtone));
}

void TestCallTones::followsTheCall_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("playerCalls");

    QTest::newRow("incoming: ringtone until answered")
        << "incoming answer" << QStringList{"loop", "open ringtone", "stop"};
    QTest::newRow("outgoing: ringback until the far side answers")
        << "outgoing connecting active tick" << QStringList{"loop", "open ringback", "stop"};
    // Decline brings the stop; the later change to idle must not add a second one.
    QTest::newRow("declined while ringing: one stop, nothing at idle")
        << "incoming decline idle" << QStringList{"loop", "open ringtone", "stop"};
    QTest::newRow("toggles and the tick leave the tone alone")
        << "incoming mute speaker tick" << QStringList{"loop", "open ringtone"};
    QTest::newRow("a call of the other way replaces a ringing one")
        << "incoming outgoing" << QStringList{"loop", "open ringtone", "loop", "open ringback"};
    QTest::newRow("the next call rings again after the last went idle")
        << "outgoing end idle incoming" << QStringList{"loop", "open ringback", "stop", "loop", "open ringtone"};
}

void TestCallTones::followsTheCall()
{
    QFETCH(QString, script);
    QFETCH(QStringList, playerCalls);

    ManualClock clock;
    CallCubit cubit(clock);
    PlayerLog player;
    CallTones tones(fakeFactory(&player));
    // Declared last, so it is destroyed first, while the cubit and the tones it was given still
    // exist.
    const CallToneFollower follower(cubit, tones);

    for (const QString &step : script.split(u' ')) {
        if (step == u"incoming")
            cubit.simulateIncoming(kPeer);
        else if (step == u"outgoing")
            cubit.startOutgoing(kPeer, false);
        else if (step == u"answer")
            cubit.answer(false);
        else if (step == u"connecting")
            cubit.markConnecting();
        else if (step == u"active")
            cubit.markActive();
        else if (step == u"tick")
            clock.advance(5000);
        else if (step == u"decline")
            cubit.decline();
        else if (step == u"end")
            cubit.end();
        else if (step == u"idle")
            clock.advance(CallCubit::kIdleDelay);
        else if (step == u"mute")
            cubit.toggleMute();
        else if (step == u"speaker")
            cubit.toggleSpeaker();
        else
            QFAIL(qPrintable(step));
        // The follower hands the test no task to await, so pending work is run out after each
        // step; otherwise tone requests from two steps could overlap and change the recorded
        // calls.
        QVERIFY(settle());
    }
    QCOMPARE(player.calls, playerCalls);
}

void TestCallTones::assets_data()
{
    QTest::addColumn<QString>("uri");
    QTest::newRow("ringtone") << CallTones::kRingtone;
    QTest::newRow("ringback") << CallTones::kRingback;
}

void TestCallTones::assets()
{
    QFETCH(QString, uri);
    QFile file(assetResourcePath(uri));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("RIFF"));
    // Bytes 4 to 7 hold the RIFF size, which varies with the file, so the check resumes at 8.
    // Finding "fmt " at 12 is what makes the fixed offsets below valid.
    QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 20), quint16(1)); // PCM
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 22), quint16(1)); // mono
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 24), quint32(48000));
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 34), quint16(16));
    // One loop of a few seconds: long enough to be a pattern, short enough to stay small.
    const double seconds = double(bytes.size() - 44) / (48000 * 2);
    // At 48000 mono samples of 2 bytes, a second takes 96000 bytes after the 44 byte header, so
    // files from 192044 to 480044 bytes pass.
    QVERIFY2(seconds >= 2.0 && seconds <= 5.0, qPrintable(QString::number(seconds)));
}

void TestCallTones::gstPlayer()
{
    auto log = sorvo::Log::create();
    const sorvo::Log::Scope scope(log);
    CallTones tones(&makeGstTonePlayer);

    await(tones.ringtone());
    QCOMPARE(tones.currentTone(), std::optional<QString>(CallTones::kRingtone));
    await(tones.ringback());
    QCOMPARE(tones.currentTone(), std::optional<QString>(CallTones::kRingback));
    await(tones.stop());
    QVERIFY(!tones.currentTone());
    // A tone that fails to open is logged and not thrown to the caller, so the log is checked as
    // well as the current tone.
    QVERIFY(callLines(*log, QStringLiteral("[call] tone FAIL")).isEmpty());

    // An asset the program does not have.
    std::unique_ptr<TonePlayer> player = makeGstTonePlayer();
    // The player is used directly here because CallTones would turn the exception into a log line.
    player->setLooping(true);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             await(player->open(QStringLiteral("asset:///assets/sounds/none.wav"))));
    // Leftover work is run out while the failed player still exists; it is destroyed when the
    // function returns.
    QVERIFY(settle());
}

QTEST_GUILESS_MAIN(TestCallTones)
#include "test_call_tones.moc"
