// The composer in its chat pane, over a chat model that answers the reply and edit events as the
// chat holder does: a row's reply or edit opens the context bar, a send goes out with the reply
// target and leaves the composer empty once its row takes over, a growing composer takes its
// height from the list in the same layout, files dropped anywhere on the conversation are
// staged, the peer's typing line, the diagnostic log, and the Escape closer on the shell's chain.

#include "composer_fakes.h"
#include "support/fake_chat_model.h"

#include "support/manual_clock.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/chat/kav_nudge_shake.h"
#include "varnel/ui/chat/send_handoff.h"
#include "varnel/ui/composer/kav_attach_bar.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_chat_drop_zone.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_context_bar.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// The open chat's address and also the sender of its incoming lines. No display name is set here,
// so titles are expected to show the part before the at sign.
const QString kBob = QStringLiteral("bob@example.org");

ChatMessage line(const QString &id, const QString &body, bool outgoing, qint64 minute)
{
    ChatMessage m;
    m.localId = id;
    // The prefix keeps the stanza id apart from the local id, so a reply target of st-i1 shows
    // which of the two was used.
    m.stanzaId = QStringLiteral("st-") + id;
    m.chatJid = kBob;
    m.fromJid = outgoing ? QStringLiteral("me@example.org") : kBob;
    m.toJid = outgoing ? kBob : QStringLiteral("me@example.org");
    m.body = body;
    m.isOutgoing = outgoing;
    // Each minute adds 60000 milliseconds to a fixed start, so the order of the messages does not
    // depend on when the test runs.
    m.timestamp = 1717236000000 + minute * 60000;
    m.deliveryStatus = 1;
    return m;
}

QList<ChatMessage> conversation()
{
    // The newest message comes first: o2 at minute 2, then i1 at minute 1. Tests that add a row
    // therefore prepend it.
    return {line(QStringLiteral("o2"), QStringLiteral("The train leaves at 8:40"), true, 2),
            line(QStringLiteral("i1"), QStringLiteral("When does it leave?"), false, 1)};
}

void pump(int frames = 1)
{
    for (int i = 0; i < frames; ++i)
        KavFrameScheduler::instance().pump();
}

// A chat pane over the model with the real composer strip in its slot.
struct PaneRig {
    // Holds the chat's state and takes the events sent to it, while calls records the submits, the
    // chat states and the notices.
    FakeChatModel model;
    ChatModelFake calls;
    ManualClock clock;
    // The Escape closers that the composer registers, in order; a test calls them as the shell
    // would.
    QList<std::function<bool()>> closers;
    // Counts the closers taken back; the closers themselves stay in the list.
    int unregistered = 0;
    // Declared last so that it is destroyed first. The pane holds pointers to the model and the
    // clock, and its callbacks write into the members above.
    std::unique_ptr<KavChatPane> pane;

    explicit PaneRig(const QList<ChatMessage> &window = conversation(), KavComposerDrafts *drafts = nullptr)
    {
        // Switched on before the pane exists, so that reply, edit and cancel events change the
        // model's state from the start.
        model.answersComposerEvents = true;
        model.show(kBob, window);
        makePane(drafts);
    }
    // The pane over the model's open chat, as the shell makes one when a chat opens.
    void makePane(KavComposerDrafts *drafts = nullptr)
    {
        // Gathers the callbacks the composer needs and builds a shown pane of a fixed size. The
        // model must already hold the chat to be opened. A test may call this again after dropping
        // the pane, and passing the same drafts then gives the new composer what the old one left.
        KavChatComposerServices services;
        services.drafts = drafts;
        const KavComposerHooks hooks = calls.hooks();
        services.submitMessage = hooks.submitMessage;
        services.sendChatState = hooks.sendChatState;
        services.showNotice = hooks.showNotice;
        services.registerEscOverlay = [this](std::function<bool()> closer) {
            closers.append(std::move(closer));
            // The handle is the list's new length, so the first closer gets 1.
            return int(closers.size());
        };
        services.unregisterEscOverlay = [this](int) { ++unregistered; };
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.clock = &clock;
        inputs.makeComposer = kavChatComposerFactory(services);
        inputs.rowFactory = programRows(model, clock);
        pane = std::make_unique<KavChatPane>(inputs);
        pane->resize(720, 640);
        pane->show();
        // Runs the first frames and delivers the posted layout events, so rows and heights can be
        // read as soon as the pane is made.
        pump(2);
        settleLayout();
    }

    // The cast is unchecked and relies on the factory set in makePane having filled the slot. The
    // pane must exist, so neither this nor the accessors below may be used between a reset and the
    // next makePane.
    KavChatComposerStrip *strip() const { return static_cast<KavChatComposerStrip *>(pane->composerSlot()->content()); }
    KavComposer *composer() const { return strip()->composer(); }
    KavMessageRowBase *row(const QString &id) const { return pane->list()->view()->rowFor(id); }
    // The height that the message list and the composer share; the layout tests expect the two to
    // add up to it.
    int inside() const { return pane->viewport()->shake()->height(); }
    static void settleLayout()
    {
        // Delivers posted events, layout requests among them, without running the event loop, so a
        // test can compare heights on its next line.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
};

} // namespace

// Each test acts on a PaneRig the way a user or the shell would, through a row's actions, key
// presses, drops or changes of the model's state. It then reads the effect on three sides: the
// composer strip, the layout around it and what the fakes recorded. Frames, animations and the
// clock move by hand here, so a step that waits for one of them has to be followed by the matching
// pump or advance.
class TestComposerPane : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::manual};

    // Refers into motion_, so it has to be declared after it.
    KavManualAnimationClock &animation_ = motion_.clock();

private slots:
    void initTestCase() { loadTestFont(); }
    void cleanupTestCase() {}
    // Runs after each test and each data row, also after a failure, so a motion setting forced by
    // one test does not reach the next.
    void cleanup() { KavMotion::setReduced(std::nullopt); }

    void rowActionOpensContextBar_data()
    {
        QTest::addColumn<QString>("rowId");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("textAfter");
        QTest::newRow("reply to the peer") << "i1" << false << "Replying to bob"
                                           << "";
        QTest::newRow("reply to one's own message") << "o2" << false << "Replying to yourself"
                                                    << "";
        QTest::newRow("edit one's own message") << "o2" << true << "Editing message"
                                                << "The train leaves at 8:40";
    }
    // Uses the callbacks the row itself was given, so the whole path is covered: from the row
    // through the model's state to the composer's context bar.
    void rowActionOpensContextBar()
    {
        QFETCH(QString, rowId);
        QFETCH(bool, edit);
        QFETCH(QString, title);
        QFETCH(QString, textAfter);
        PaneRig rig;
        KavMessageRowBase *row = rig.row(rowId);
        QVERIFY(row);
        QVERIFY(rig.composer()->contextBar()->isHidden());
        // Taken before the bar opens, to show which side gives up the height.
        const int listBefore = rig.pane->list()->height();

        const KavMessageRowActions &actions = row->actions();
        (edit ? actions.onEdit : actions.onReply)(row->inputs().message);
        PaneRig::settleLayout();
        KavContextBar *bar = rig.composer()->contextBar();
        QVERIFY(!bar->isHidden());
        QCOMPARE(bar->title(), title);
        QCOMPARE(bar->snippet(), row->inputs().message.body);
        QCOMPARE(rig.composer()->text(), textAfter);
        // The bar's height comes out of the list, not out of the frame.
        QVERIFY(rig.pane->list()->height() < listBefore);
        // List and composer still fill the same height together, so the bar pushes nothing out of
        // the pane.
        QCOMPARE(rig.pane->list()->height() + rig.pane->composerSlot()->height(), rig.inside());

        // Its close leaves both modes; leaving an edit empties the input.
        bar->closeButton()->click();
        // The click sends the cancel event, the model answers it by dropping the target, and the
        // bar is expected to be hidden with no wait in between.
        QVERIFY(bar->isHidden());
        QCOMPARE(rig.model.eventsOf<CancelReply>().size(), 1);
        QCOMPARE(rig.composer()->text(), QString());
    }

    void replyIsSentWithItsTargetAndTheComposerEmpties()
    {
        // Forces motion on whatever the machine's setting is, so the handover runs through the
        // animation clock that the test steps.
        KavMotion::setReduced(false);
        PaneRig rig;
        KavMessageRowBase *row = rig.row(QStringLiteral("i1"));
        row->actions().onReply(row->inputs().message);
        KavComposerInput *input = rig.composer()->input();
        // The blanks at both ends tell the two texts apart: the submit is trimmed, while the
        // composer goes on showing what was typed.
        QTest::keyClicks(input, QStringLiteral("  at nine  "));
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(rig.calls.submits.size(), 1);
        QCOMPARE(rig.calls.submits[0].text, QStringLiteral("at nine"));
        QCOMPARE(rig.calls.submits[0].replyTo, std::optional<QString>(QStringLiteral("st-i1")));
        // The sent text stays in the composer until its row takes over.
        QCOMPARE(rig.composer()->text(), QStringLiteral("  at nine  "));
        QVERIFY(rig.pane->sendHandoff().isHolding());

        QList<ChatMessage> next = conversation();
        // Stands for the sent message arriving in the list: outgoing, with the trimmed text, and
        // the newest.
        next.prepend(line(QStringLiteral("o3"), QStringLiteral("at nine"), true, 3));
        rig.model.show(kBob, next);
        QVERIFY(rig.row(QStringLiteral("o3")));
        // The new row exists by now, but the handover still needs a frame and an animation step,
        // and neither comes by itself here.
        pump();
        animation_.advance(16);
        QCOMPARE(rig.composer()->text(), QString());
        QVERIFY(!rig.pane->sendHandoff().isHolding());
    }

    // No row arrives for the sent text here, so after half a second on the manual clock the hold
    // has to end by itself. Without that limit the sent text would stay in the input.
    void unclaimedSendEmptiesAfterTheFallback()
    {
        PaneRig rig;
        QTest::keyClicks(rig.composer()->input(), QStringLiteral("lost row"));
        QTest::keyClick(rig.composer()->input(), Qt::Key_Return);
        QCOMPARE(rig.composer()->text(), QStringLiteral("lost row"));
        rig.clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(rig.composer()->text(), QString());
    }

    // Typing on right after a send: the sent text leaves when its row takes over and what was
    // typed since stays (Enter while the send runs only breaks the line).
    void typingDuringASendIsKept_data()
    {
        QTest::addColumn<bool>("rowArrives"); // else the fallback ends the hold
        QTest::addColumn<bool>("fails");
        QTest::newRow("the row takes over") << true << false;
        QTest::newRow("the fallback ends the hold") << false << false;
        QTest::newRow("the send fails") << false << true;
    }
    void typingDuringASendIsKept()
    {
        QFETCH(bool, rowArrives);
        QFETCH(bool, fails);
        PaneRig rig;
        // Keeps the send pending while more is typed. Whether it fails is set beforehand and takes
        // effect when the gate opens.
        rig.calls.holdSubmits = true;
        rig.calls.gate.fail = fails;
        KavComposerInput *input = rig.composer()->input();
        QTest::keyClicks(input, QStringLiteral("first"));
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(rig.composer()->isSending());
        QTest::keyClicks(input, QStringLiteral(" and then"));
        QTest::keyClick(input, Qt::Key_Return);
        // The second Enter must not send. It adds a line break after the sent text, which is still
        // in the input, so both parts stand together in the next check.
        QCOMPARE(rig.calls.submits.size(), 1);
        QCOMPARE(rig.composer()->text(), QStringLiteral("first and then\n"));

        // Ends the hold while the submit is still pending, either by the row or by the fallback.
        // In the failing row nothing happens here, and the failure itself has to end it.
        if (rowArrives) {
            QList<ChatMessage> next = conversation();
            next.prepend(line(QStringLiteral("o3"), QStringLiteral("first"), true, 3));
            rig.model.show(kBob, next);
            QVERIFY(rig.row(QStringLiteral("o3")));
            pump();
            animation_.advance(16);
        } else if (!fails) {
            rig.clock.advance(std::chrono::milliseconds(500));
        }
        rig.calls.gate.open();
        QVERIFY(test::waitUntil([&] { return !rig.composer()->isSending(); }));
        // On success just the five characters of "first" are taken off the front, which leaves "
        // and then" with its line break. After a failure the whole text stays, as nothing of it
        // was sent.
        QCOMPARE(rig.composer()->text(), fails ? QStringLiteral("first and then\n") : QStringLiteral(" and then\n"));
        QVERIFY(!rig.pane->sendHandoff().isHolding());

        // The next Enter sends what is there now, once.
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(rig.calls.submits.size(), 2);
        // What is left is trimmed like any new message, so the leading blank and the line break do
        // not go out.
        QCOMPARE(rig.calls.submits[1].text, fails ? QStringLiteral("first and then") : QStringLiteral("and then"));
    }

    void growingComposerShrinksTheList()
    {
        PaneRig rig;
        const int restingList = rig.pane->list()->height();
        const int restingComposer = rig.pane->composerSlot()->height();
        QCOMPARE(restingList + restingComposer, rig.inside());
        KavComposerInput *input = rig.composer()->input();
        // Three rounds of a word and a Shift+Enter make four lines, the last one empty, so the
        // input has to grow.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClicks(input, QStringLiteral("line"));
            QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
        }
        PaneRig::settleLayout();
        const int grown = rig.pane->composerSlot()->height();
        QVERIFY2(grown > restingComposer, qPrintable(QString::number(grown)));
        QCOMPARE(rig.pane->list()->height(), rig.inside() - grown);
        // The handover keeps its own copy of the composer's height, which has to follow the
        // layout. The cast gives both sides of the comparison the same type.
        QCOMPARE(rig.pane->sendHandoff().composerHeight, qreal(grown));
    }

    void filesDroppedOnTheConversationAreStaged_data()
    {
        QTest::addColumn<bool>("chatOpen");
        QTest::addColumn<int>("staged");
        QTest::newRow("an open chat stages the files") << true << 2;
        QTest::newRow("without an open chat nothing is taken") << false << 0;
    }
    void filesDroppedOnTheConversationAreStaged()
    {
        QFETCH(bool, chatOpen);
        QFETCH(int, staged);
        QTemporaryDir dir;
        // Opening for writing creates the empty file, and the temporary QFile closes it at the end
        // of the statement.
        QFile(dir.filePath(QStringLiteral("a.pdf"))).open(QIODevice::WriteOnly);
        QFile(dir.filePath(QStringLiteral("b.txt"))).open(QIODevice::WriteOnly);
        PaneRig rig;
        if (!chatOpen)
            rig.model.change([](ChatState &s) { s.activeChatJid.reset(); });
        QMimeData mime;
        // The third address is the folder itself. Two files are expected out of three entries, so
        // a folder among the drop has to be left out without spoiling the rest.
        mime.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.pdf"))),
                      QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.txt"))), QUrl::fromLocalFile(dir.path())});
        QWidget *area = rig.pane->viewport()->inside();
        // A point a third of the way down, over the conversation and not over the composer at its
        // foot.
        const QPointF at(area->width() / 2.0, area->height() / 3.0);
        // As in a real drag, the enter event comes before the drop. The overlay has to answer it
        // at once, and only when a chat is open.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &enter);
        QCOMPARE(rig.strip()->dropZone()->isOverlayShown(), chatOpen);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &drop);
        QVERIFY(!rig.strip()->dropZone()->isOverlayShown());
        QCOMPARE(rig.strip()->attachController().files().size(), staged);
        QCOMPARE(!rig.composer()->attachBar()->isHidden(), staged > 0);
    }

    void typingLine_data()
    {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("peerState");
        QTest::addColumn<QString>("label");
        QTest::newRow("a composing peer") << kBob << "composing"
                                          << "bob typing";
        QTest::newRow("a paused peer") << kBob << "paused"
                                       << "";
        // The address is all that sets this chat apart from the others here, so the label has to
        // name no one in particular.
        QTest::newRow("a group") << "room@conference.example.org"
                                 << "composing"
                                 << "Someone is typing";
        // The chat's address equals the user's own, so even a composing state must give no label.
        QTest::newRow("the self chat") << "me@example.org"
                                       << "composing"
                                       << "";
    }
    void typingLine()
    {
        QFETCH(QString, chat);
        QFETCH(QString, peerState);
        QFETCH(QString, label);
        // The label is worked out from the state alone, so no pane is needed and a row costs
        // little.
        ChatState state;
        state.activeChatJid = chat;
        state.ownJid = QStringLiteral("me@example.org");
        ChatSession session;
        session.remoteJid = chat;
        session.chatState = peerState;
        state.sessions = std::make_shared<const QList<ChatSession>>(QList<ChatSession>{session});
        // A missing label and an empty one count as the same here.
        QCOMPARE(KavChatComposerStrip::typingLabelFor(state).value_or(QString()), label);
    }

    void feedbackLogIsStagedOnce()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("varnel-log.txt"));
        QFile(log).open(QIODevice::WriteOnly);
        PaneRig rig;
        // Setting the path in the state is the whole request; the strip has to notice the change
        // and stage the file itself.
        rig.model.change([&](ChatState &s) { s.feedbackLogPath = log; });
        KavAttachController &attach = rig.strip()->attachController();
        QCOMPARE(attach.files().size(), 1);
        QCOMPARE(attach.files()[0].mime, QStringLiteral("text/plain"));
        // The strip reports the path as taken, so that a later state change does not stage the log
        // again.
        QCOMPARE(rig.model.eventsOf<ClearFeedbackLog>().size(), 1);
        // The same log again, after it was cleared, replaces the staged copy.
        rig.model.change([&](ChatState &s) { s.feedbackLogPath = log; });
        // Still one file, yet a second clear event: the request was served again and the copy
        // replaced, not ignored.
        QCOMPARE(attach.files().size(), 1);
        QCOMPARE(rig.model.eventsOf<ClearFeedbackLog>().size(), 2);
    }

    // An unsent draft stays with its chat: closing the chat (its pane goes with it, as in the
    // shell) or opening another keeps it, and the chat's next opening brings it back whole.
    void draftWaitsForItsChat_data()
    {
        QTest::addColumn<QString>("target"); // "", "reply" or "edit"
        QTest::addColumn<bool>("files");
        QTest::addColumn<bool>("paneGoes");
        QTest::newRow("text, another chat opens") << "" << false << false;
        QTest::newRow("text, the chat closes") << "" << false << true;
        QTest::newRow("a reply, the chat closes") << "reply" << false << true;
        QTest::newRow("a reply, another chat opens") << "reply" << false << false;
        QTest::newRow("a correction, the chat closes") << "edit" << false << true;
        QTest::newRow("staged files and their caption") << "" << true << true;
    }
    // Writes a draft, leaves the chat in one of two ways, checks that the store holds it, comes
    // back and compares everything with what was there before. The text and caption are read just
    // before leaving, so the comparison holds for a plain text, a reply, an edit and a caption
    // alike.
    void draftWaitsForItsChat()
    {
        QFETCH(QString, target);
        QFETCH(bool, files);
        QFETCH(bool, paneGoes);
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("photo.png"));
        QFile(photo).open(QIODevice::WriteOnly);
        // Declared before the rig, so it outlives the pane that writes to it when the pane is
        // destroyed.
        KavComposerDrafts drafts;
        PaneRig rig(conversation(), &drafts);

        const QList<ChatMessage> messages = conversation();
        if (target == u"reply")
            rig.model.dispatch(ReplyMessage{messages.at(1)});
        else if (target == u"edit")
            rig.model.dispatch(StartEdit{messages.at(0)});
        if (files)
            rig.strip()->attachController().stage({AttachPick{photo}});
        KavComposerInput *input = rig.composer()->input();
        // In an edit the input already holds the message's text, so the typed part has to go to
        // its end for the check below.
        input->moveCursor(QTextCursor::End);
        const QString typed = QStringLiteral(" черновик 🙂");
        // The text goes in as one key event, because keyClicks turns each character into Latin-1
        // and would lose the Cyrillic letters and the emoji.
        QTest::sendKeyEvent(QTest::Press, input, Qt::Key_unknown, typed, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, input, Qt::Key_unknown, typed, Qt::NoModifier);
        const QString text = rig.composer()->text();
        const QString caption = rig.strip()->attachController().caption();
        QVERIFY(text.endsWith(typed));

        // Away from the chat, as the chat holder does it: the targets go with the open chat.
        rig.model.change([&](ChatState &s) {
            if (paneGoes)
                s.activeChatJid.reset();
            else
                s.activeChatJid = QStringLiteral("carol@example.org");
            s.activeMessages = std::make_shared<const QList<ChatMessage>>();
            s.replyingTo = nullptr;
            s.editingMessage = nullptr;
        });
        if (paneGoes) {
            // Destroying the pane has to store the draft, as no other step in this branch gives
            // the composer a chance to.
            rig.pane.reset();
        } else {
            // The pane stays and now shows another chat, which must start without the text and
            // files of the one before.
            QVERIFY(rig.composer()->text().isEmpty());
            QVERIFY(!rig.strip()->attachController().hasPending());
        }
        QVERIFY(drafts.holds(kBob));

        // The chat is open in the model again before a new pane is made, because makePane builds
        // on the chat the model shows.
        rig.model.show(kBob, messages);
        if (paneGoes)
            rig.makePane(&drafts);
        // The reply or edit target comes back through the model's state, so it is waited for. Rows
        // without a target pass at once.
        QVERIFY(waitUntil([&] {
            const ChatState &s = rig.model.states.state();
            if (target == u"reply")
                return s.replyingTo && s.replyingTo->localId == messages.at(1).localId;
            if (target == u"edit")
                return s.editingMessage && s.editingMessage->localId == messages.at(0).localId;
            return true;
        }));
        QCOMPARE(rig.composer()->text(), text);
        QCOMPARE(rig.strip()->attachController().files().size(), files ? 1 : 0);
        QCOMPARE(rig.strip()->attachController().caption(), caption);
        // Restoring takes the draft out of the store, so one draft cannot be given back twice.
        QVERIFY(!drafts.holds(kBob));
    }

    // Emoji typed into the composer show in colour, as the sent message will show them.
    void typedEmojiAreInColour()
    {
        const QString colour = QStringLiteral("Noto Color Emoji");
        // Without this font the comparison below could not succeed, so the test stops here and
        // says what to install.
        QVERIFY2(QFontDatabase::hasFamily(colour), "scripts/setup installs fonts-noto-color-emoji");
        PaneRig rig;
        KavComposerInput *input = rig.composer()->input();
        const QString typed = QStringLiteral("Hi 😀 and ❤️");
        QTest::sendKeyEvent(QTest::Press, input, Qt::Key_unknown, typed, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, input, Qt::Key_unknown, typed, Qt::NoModifier);
        // What the layout draws: the emoji in the colour font, the words in the text font.
        const QTextBlock block = input->document()->firstBlock();
        QVERIFY(block.layout());
        QStringList emojiFonts, wordFonts;
        const QString shown = block.text();
        // The colour font is looked for in the layout's extra formats, which change the drawing
        // and leave the document's text alone.
        QList<QTextLayout::FormatRange> formats = block.layout()->formats();
        for (int at = 0; at < shown.size(); ++at) {
            // Three kinds of character are passed over: the second half of a surrogate pair, the
            // variation selector after the heart, and blanks. Their font says nothing about the
            // words or the emoji.
            if (shown.at(at).isLowSurrogate() || shown.at(at).unicode() == 0xFE0F || shown.at(at).isSpace())
                continue;
            // Starts from the document's font and lays each covering range over it. What a range
            // sets wins, what it leaves open comes from before, and a later range overrides an
            // earlier one.
            QFont font = input->document()->defaultFont();
            for (const QTextLayout::FormatRange &range : formats) {
                if (at >= range.start && at < range.start + range.length)
                    font = range.format.font().resolve(font);
            }
            // The face lies above U+FFFF and is found by its first surrogate. The heart is a
            // single unit, U+2764, and has to be named separately.
            const bool emoji = shown.at(at).isHighSurrogate() || shown.at(at).unicode() == 0x2764;
            (emoji ? emojiFonts : wordFonts) << QFontInfo(font).family();
        }
        emojiFonts.removeDuplicates();
        wordFonts.removeDuplicates();
        QCOMPARE(emojiFonts, QStringList{colour});
        QVERIFY2(!wordFonts.contains(colour), qPrintable(wordFonts.join(u", ")));
        // The colouring must add nothing to the text, since this is what would be sent.
        QCOMPARE(input->toPlainText(), typed);
    }

    void escapeCloserLivesWithTheComposer()
    {
        // On the heap like the other long-lived parts, though the step that matters is the reset
        // of its pane further down.
        auto rig = std::make_unique<PaneRig>();
        QCOMPARE(rig->closers.size(), 1);
        KavMessageRowBase *row = rig->row(QStringLiteral("i1"));
        row->actions().onReply(row->inputs().message);
        // The closer closes the reply and returns true; with nothing left it returns false, which
        // lets Escape go on along the shell's chain.
        QVERIFY(rig->closers[0]());
        QCOMPARE(rig->model.eventsOf<CancelReply>().size(), 1);
        QVERIFY(!rig->closers[0]());
        rig->pane.reset();
        // The composer has to take its closer back when it goes with the pane, or the shell would
        // keep a call into a destroyed composer.
        QCOMPARE(rig->unregistered, 1);
    }
};

// Defines a main of its own, so this test is a separate program and shares no scheduler or motion
// state with the other composer test.
QTEST_MAIN(TestComposerPane)
#include "test_composer_pane.moc"
