// A voice message end to end through the program's own signed-in windows, offscreen in one
// process against one Prosody with HTTP upload over the test CA (labels ui;server). alice records
// through her composer's plus menu and recording bar, from a tone made at test time standing in
// for the microphone, and sends; bob's row shows the voice pill, which plays it to its end with
// libmpv (ao=null) and draws the tone's waveform, and the message decrypts to the bytes recorded.
// Then alice records with the program's own recorder from a private PulseAudio whose microphone is
// a tone: bob's pill plays and shows the length she recorded.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/test_media.h"
#include "support/ui_test_font.h"
#include "test_pulse_server.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/voice_recorder.h"
#include "varnel/core/notify/notification_choice.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_plus_menu.h"
#include "varnel/ui/composer/kav_recording_bar.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/media/mpv_media_player.h"
#include "varnel/ui/media/voice_waveform.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/row/kav_media_preview.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/row/kav_voice_pill.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <set>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void pump()
{
    KavFrameScheduler::instance().pump();
}

// The microphone: a recording is the prepared file, copied where the recorder writes.
class FileAudioRecorder final : public AudioRecorder {
public:
    explicit FileAudioRecorder(QString source) : source_(std::move(source)) {}
    QCoro::Task<bool> hasPermission() override { co_return true; }
    QCoro::Task<> start(QString path, VoiceRecordingSettings) override
    {
        path_ = path;
        co_return;
    }
    QCoro::Task<QString> stop() override
    {
        const QString path = std::exchange(path_, QString());
        if (path.isEmpty() || !QFile::copy(source_, path))
            co_return QString();
        co_return path;
    }
    QCoro::Task<> cancel() override
    {
        path_.clear();
        co_return;
    }

private:
    QString source_;
    QString path_;
};

// A person's window: the program's signed-in content for the account, under the overlay.
struct PersonWindow : SignedInWindow {
    PersonWindow(SignedInRoot &signedIn, std::function<std::unique_ptr<AudioRecorder>()> microphone)
        : SignedInWindow(signedIn, QRect(0, 0, 1280, 900),
                         [&](ui::SignedInShellContext &context) { context.makeAudioRecorder = std::move(microphone); })
    {
    }

    ChatBloc *bloc() const { return account.root->bloc(); }
    KavChatPane *pane() const
    {
        KavChatPane *pane = window->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    bool openChat(const QString &jid)
    {
        KavRosterTree *tree = made.shell->rosterPanel()->tree();
        if (!waitUntil([&] { return tree->rowRect(jid).isValid(); }, kWait))
            return false;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(jid).center());
        return waitUntil(
            [&] {
                pump();
                return bloc()->state().activeChatJid == std::optional<QString>(jid) && pane();
            },
            kWait);
    }
    KavMessageRow *row(const QString &localId) const
    {
        pump();
        KavChatPane *p = pane();
        auto *row = p ? qobject_cast<KavMessageRow *>(p->list()->view()->rowFor(localId)) : nullptr;
        return row && row->isVisible() && row->enterFraction() >= 1 ? row : nullptr;
    }
    KavComposer *composer() const
    {
        KavChatPane *p = pane();
        return p ? p->findChild<KavComposer *>() : nullptr;
    }
};

} // namespace

class TestVoiceRoundTrip : public QObject {
    Q_OBJECT

    TestServer server_;
    TestPulseServer pulse_;
    QTemporaryDir media_;
    QString voice_;
    std::unique_ptr<SignedInRoot> alice_;
    std::unique_ptr<SignedInRoot> bob_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        MpvMediaPlayer::setAudioOutput(QStringLiteral("null"));
        QString error;
        // The machine's sound server for this process: a tone for a microphone.
        QVERIFY2(pulse_.start(&error), qPrintable(error));
        pulse_.useInThisProcess();
        const QString wav = media_.filePath(QStringLiteral("tone.wav"));
        voice_ = media_.filePath(QStringLiteral("tone.m4a"));
        QVERIFY2(makeTriangleToneWav(wav, 2, &error), qPrintable(error));
        QVERIFY2(encodeM4a(wav, voice_, &error), qPrintable(error));
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
        bob_ = std::make_unique<SignedInRoot>(server_, kBob, QStringLiteral("secret-bob"));
        alice_ = std::make_unique<SignedInRoot>(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return bob_->ready() && alice_->ready(); }, kWait));
    }

    void cleanupTestCase()
    {
        if (alice_)
            alice_->tearDown();
        if (bob_)
            bob_->tearDown();
    }

    void whatAliceRecordsBobPlays()
    {
        const QByteArray recorded = readAll(voice_);
        QVERIFY(!recorded.isEmpty());
        // bob wrote first, so alice finds him in her list.
        await(bob_->root->service()->sendMessage(kAlice, QStringLiteral("send me a voice message")));
        QVERIFY(waitUntil([&] { return !await(alice_->root->database()->getMessages(kBob, 5)).isEmpty(); }, kWait));
        const QString source = voice_;
        PersonWindow alice(*alice_, [source] { return std::make_unique<FileAudioRecorder>(source); });
        QVERIFY(QTest::qWaitForWindowExposed(alice.window.get()));
        QVERIFY(alice.openChat(kBob));

        // The plus menu's voice message, then the recording bar's send.
        KavComposer *composer = nullptr;
        QVERIFY(waitUntil([&] { return (composer = alice.composer()) != nullptr; }, kWait));
        composer->togglePlusMenu();
        QVERIFY(waitUntil([&] { return composer->isPlusMenuOpen() && composer->plusMenu(); }, kWait));
        KavPlusMenuRow *voiceItem = composer->plusMenu()->row(KavPlusMenu::Item::voiceMessage);
        QTest::mouseClick(voiceItem, Qt::LeftButton, {}, voiceItem->rect().center());
        QVERIFY(waitUntil([&] { return composer->isRecording() && composer->recordingBar()->isVisible(); }, kWait));
        QTest::mouseClick(composer->recordingBar()->sendButton(), Qt::LeftButton);

        // bob's copy, once it names the server's file.
        std::optional<ChatMessage> received;
        QVERIFY(waitUntil(
            [&] {
                for (const ChatMessage &m : await(bob_->root->database()->getMessages(kAlice, 50))) {
                    if (m.attachment.mime && m.attachment.mime->startsWith(u"audio/") && m.attachment.url &&
                        m.attachment.url->startsWith(u"https://"))
                        received = m;
                }
                return received.has_value();
            },
            kWait));
        QVERIFY(!received->attachment.key.value_or(QString()).isEmpty());
        // The message decrypts to the bytes recorded.
        QCOMPARE(await(E2eMediaResolver::bytes(*received->attachment.url, received->attachment.key,
                                               received->attachment.nonce)),
                 recorded);

        PersonWindow bob(*bob_, {});
        QVERIFY(QTest::qWaitForWindowExposed(bob.window.get()));
        QVERIFY(bob.openChat(kAlice));
        KavMessageRow *row = nullptr;
        QVERIFY(waitUntil([&] { return (row = bob.row(received->localId)) != nullptr; }, kWait));
        KavAttachmentPreview *preview = row->attachmentPreview();
        QVERIFY(preview && preview->isVisible());
        KavMediaPreview *audio = preview->audio();
        QVERIFY(audio);
        QCOMPARE(audio->pill()->content().label, QStringLiteral("--:--"));
        QPointer<KavMediaPreview> guard = audio;

        // A click on the pill plays it; it runs to its end.
        QTest::mouseClick(audio->pill(), Qt::LeftButton, {}, QPoint(20, 24));
        QVERIFY(waitUntil([&] { return guard && audio->isPlaying(); }, kWait));
        QVERIFY(waitUntil([&] { return guard && !audio->isPlaying() && !audio->isLoading(); }, kWait));
        QVERIFY(!audio->isFailed());
        MediaPlayer *player = audio->holder().player();
        QVERIFY(player);
        QVERIFY(std::abs(player->durationMs() - 2000) <= 100);
        QVERIFY(std::abs(player->positionMs() - player->durationMs()) <= 100);
        QCOMPARE(audio->pill()->content().label, QStringLiteral("00:02"));

        // Its bars are the tone's: quiet at the ends, loudest in the middle.
        QVERIFY(waitUntil([&] { return guard && audio->bars() != placeholderVoiceBars(); }, kWait));
        const QList<double> bars = audio->bars();
        QCOMPARE(bars.size(), 32);
        QVERIFY(bars != fallbackVoiceBars(*received->attachment.url));
        QVERIFY(std::max(bars[15], bars[16]) > 0.9);
        QVERIFY(bars.first() < 0.3 && bars.last() < 0.3);
    }

    // The program's own recorder (no stand-in) on the sound server's microphone: the message bob
    // plays is as long as alice recorded, its pill says so, and alice's microphone is open only
    // while she records; her window's end (sign-out) lets a running recording's go too.
    void aliceRecordsFromTheMicrophone()
    {
        const qint64 self = QCoreApplication::applicationPid();
        std::set<QString> before;
        for (const ChatMessage &m : await(bob_->root->database()->getMessages(kAlice, 50)))
            before.insert(m.localId);
        auto alice = std::make_unique<PersonWindow>(*alice_, std::function<std::unique_ptr<AudioRecorder>()>());
        QVERIFY(QTest::qWaitForWindowExposed(alice->window.get()));
        QVERIFY(alice->openChat(kBob));
        KavComposer *composer = nullptr;
        QVERIFY(waitUntil([&] { return (composer = alice->composer()) != nullptr; }, kWait));
        QCOMPARE(pulse_.sourceOutputsOf(self), 0);

        auto record = [&] {
            composer->togglePlusMenu();
            QVERIFY(waitUntil([&] { return composer->isPlusMenuOpen() && composer->plusMenu(); }, kWait));
            KavPlusMenuRow *voiceItem = composer->plusMenu()->row(KavPlusMenu::Item::voiceMessage);
            QTest::mouseClick(voiceItem, Qt::LeftButton, {}, voiceItem->rect().center());
            QVERIFY(waitUntil([&] { return composer->isRecording() && composer->recordingBar()->isVisible(); }, kWait));
        };
        record();
        QElapsedTimer speaking;
        speaking.start();
        QCOMPARE(pulse_.sourceOutputsOf(self), 1);
        QVERIFY(waitUntil([&] { return speaking.elapsed() >= 3500; }, kWait));
        const qint64 recordedMs = speaking.elapsed();
        QTest::mouseClick(composer->recordingBar()->sendButton(), Qt::LeftButton);
        QVERIFY2(waitUntil([&] { return pulse_.sourceOutputsOf(self) == 0; }), "the microphone is still open");

        std::optional<ChatMessage> received;
        QVERIFY(waitUntil(
            [&] {
                for (const ChatMessage &m : await(bob_->root->database()->getMessages(kAlice, 50))) {
                    if (!before.count(m.localId) && m.attachment.mime && m.attachment.mime->startsWith(u"audio/") &&
                        m.attachment.url && m.attachment.url->startsWith(u"https://"))
                        received = m;
                }
                return received.has_value();
            },
            kWait));

        PersonWindow bob(*bob_, {});
        QVERIFY(QTest::qWaitForWindowExposed(bob.window.get()));
        QVERIFY(bob.openChat(kAlice));
        KavMessageRow *row = nullptr;
        QVERIFY(waitUntil([&] { return (row = bob.row(received->localId)) != nullptr; }, kWait));
        KavMediaPreview *audio = row->attachmentPreview() ? row->attachmentPreview()->audio() : nullptr;
        QVERIFY(audio);
        QPointer<KavMediaPreview> guard = audio;
        QTest::mouseClick(audio->pill(), Qt::LeftButton, {}, QPoint(20, 24));
        QVERIFY(waitUntil([&] { return guard && audio->isPlaying(); }, kWait));
        QVERIFY(waitUntil([&] { return guard && !audio->isPlaying() && !audio->isLoading(); }, kWait));
        QVERIFY(!audio->isFailed());
        const qint64 durationMs = audio->holder().player()->durationMs();
        QVERIFY2(std::abs(durationMs - recordedMs) <= 300,
                 qPrintable(QStringLiteral("%1 ms played, %2 ms recorded").arg(durationMs).arg(recordedMs)));
        QCOMPARE(audio->pill()->content().label, QStringLiteral("00:03"));

        // A recording running when alice's window goes (as at sign-out) lets the microphone go.
        record();
        QCOMPARE(pulse_.sourceOutputsOf(self), 1);
        alice.reset();
        QVERIFY2(waitUntil([&] { return pulse_.sourceOutputsOf(self) == 0; }), "the microphone is still open");
    }
};

QTEST_MAIN(TestVoiceRoundTrip)
#include "test_voice_round_trip.moc"
