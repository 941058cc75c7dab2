// The composer as the user meets it: which keys send, what goes to the chat model on a send, an
// edit and a reply, the chat states a peer sees while the user types, the smiley picker and
// the voice recorder's failure paths.

#include "composer_fakes.h"

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/kav_attach.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_context_bar.h"
#include "varnel/ui/composer/kav_recording_bar.h"
#include "varnel/ui/composer/kav_smiley_picker.h"
#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QDir>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::ChatModelFake;
using varnel::test::FakeAudioRecorder;
using varnel::test::message;
using Rig = varnel::test::ComposerRig;

// Drives a composer inside a test window and checks it from two sides: what the input and the bars
// show, and what the fake chat model recorded. Each test makes its own Rig, passes state in with
// setInputs and acts through key presses, clicks or direct calls. Plain sends land in submits,
// while edits, cancelled replies and voice messages land in the typed event list; chat states and
// notices have lists of their own. A held submit stays pending until the model's gate is opened,
// and time moves when a test advances the manual clock, so the steps within a test must keep their
// order. Qt Test pairs a slot with the rows of the slot that has the same name plus _data.
class TestComposer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTestFont();
        // The scheduler is one shared instance, so switching it here covers every Rig made later
        // in this program.
        KavFrameScheduler::instance().setManual(true);
    }

    void keys_data();
    void keys();
    void chatStates_data();
    void chatStates();
    void failedSendRestoresUntrimmedText();
    void failedSendSaysWhy_data();
    void failedSendSaysWhy();
    void switchingChatsLeavesNothingToUndo_data();
    void switchingChatsLeavesNothingToUndo();
    void hintRepaintsWithTheChat_data();
    void hintRepaintsWithTheChat();
    void editThroughContextBar();
    void replyThroughContextBar_data();
    void replyThroughContextBar();
    void replyTarget_data();
    void replyTarget();
    void escapeOrder();
    void smileyPickerInserts_data();
    void smileyPickerInserts();
    void recorderFailures_data();
    void recorderFailures();
    void recordingSendsVoiceMessage();
    void recordingBarFloatsAboveThePanel();
    void languageReachesTheBarAndTheNotices();
    void seedNeverOverwritesTypedText();
    void buttonsFollowTheLanguage_data();
    void buttonsFollowTheLanguage();
};

void TestComposer::keys_data()
{
    // The text as typed, before any trimming; keys() trims it itself when it checks what was
    // submitted.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("state"); // "", "sending", "recording", "composing"
    // How many submits the model has seen in total by the end, counting the one that the "sending"
    // state makes first.
    QTest::addColumn<int>("submits");
    QTest::addColumn<QString>("textAfter");

    // Qt Test checks that each streamed value has its column's exact type, so the enum is turned
    // into an int here and cast back in keys().
    const int none = Qt::NoModifier;
    // The blanks around the word are there to show trimming: " hi " is submitted as "hi" and the
    // input ends empty.
    QTest::newRow("Enter sends the trimmed text") << " hi " << int(Qt::Key_Return) << none << "" << 1 << "";
    // The keypad key has its own key code and arrives with KeypadModifier set, so a check for
    // Key_Return alone, or for no modifiers at all, would miss it.
    QTest::newRow("keypad Enter sends") << "hi" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "" << 1 << "";
    QTest::newRow("Ctrl+Enter sends") << "hi" << int(Qt::Key_Return) << int(Qt::ControlModifier) << "" << 1 << "";
    QTest::newRow("Shift+Enter breaks the line")
        << "hi" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "" << 0 << "hi\n";
    // Blanks trim to nothing, so there is nothing to send. The text stays at three blanks with no
    // line break added, which shows that the key was swallowed and not passed on to the editor.
    QTest::newRow("Enter on blanks is consumed") << "   " << int(Qt::Key_Return) << none << "" << 0 << "   ";
    // The one submit expected is the earlier "first", still pending. The second Enter reaches the
    // editor as an ordinary key, so "next" gains a line break.
    QTest::newRow("Enter passes through during a send")
        << "next" << int(Qt::Key_Return) << none << "sending" << 1 << "next\n";
    QTest::newRow("Enter does nothing while recording") << "" << int(Qt::Key_Return) << none << "recording" << 0 << "";
    // The line break shows that Enter was left to the editor while the input method had unfinished
    // text. That unfinished text is not part of the document, so it does not appear in the
    // expected result.
    QTest::newRow("Enter during input-method composition never sends")
        << "hi" << int(Qt::Key_Return) << none << "composing" << 0 << "hi\n";
}

// Puts the composer into the row's state, types, presses the one key and compares the submits and
// the remaining text. The order matters: a pending send or a recording must exist before the
// typing, and the composition must start after it.
void TestComposer::keys()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, state);
    QFETCH(int, submits);
    QFETCH(QString, textAfter);

    Rig rig;
    // The number of submits made by the setup. A submit is checked against the typed text when the
    // total goes beyond this.
    int before = 0;
    if (state == QLatin1String("sending")) {
        // Holding the submit keeps the composer in its sending state for the rest of the test. The
        // first text has already left the input by then, so what is typed next stands alone.
        rig.model.holdSubmits = true;
        rig.type(QStringLiteral("first"));
        QTest::keyClick(rig.composer->input(), Qt::Key_Return);
        QVERIFY(rig.composer->isSending());
        QVERIFY(!rig.composer->sendButton()->isEnabled());
        before = 1;
        // Replaces the row's value with the single submit just made, so the key under test must
        // add none in this state.
        submits = 1;
    } else if (state == QLatin1String("recording")) {
        QCoro::Task<> starting = rig.composer->startRecording();
        test::await(std::move(starting));
        QVERIFY(rig.composer->isRecording());
    }
    rig.type(typed);
    // The composition has to begin after the typing, so that the key press below meets an input
    // that holds both finished and unfinished text.
    if (state == QLatin1String("composing")) {
        // An event with preedit text and no commit string leaves the document as it is and marks
        // the input as composing.
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QCoreApplication::sendEvent(rig.composer->input(), &preedit);
        QVERIFY(rig.composer->input()->isComposingText());
    }
    QTest::keyClick(rig.composer->input(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(rig.model.submits.size(), submits);
    // Without this condition the "sending" row would compare the held "first" with "next" and
    // fail.
    if (submits > before)
        QCOMPARE(rig.model.submits.last().text, typed.trimmed());
    QCOMPARE(rig.text(), textAfter);
    if (state == QLatin1String("sending")) {
        // Lets the held send finish while the Rig it works with still exists.
        rig.model.gate.open();
        QVERIFY(test::waitUntil([&] { return !rig.composer->isSending(); }));
    }
}

void TestComposer::chatStates_data()
{
    QTest::addColumn<QString>("mode"); // "chat", "self", "editing"
    QTest::addColumn<QStringList>("expected");
    // The model records each state as the address, a blank and the state, so the expected entries
    // are built on this prefix.
    const QString j = QStringLiteral("mira@example.org ");
    // One entry per typed character: "hi" gives two, "!" one and "ok" two. With the pause after
    // three seconds, the pause on emptying, the active on Enter, the late pause and the leave,
    // that makes ten.
    QTest::newRow("typing, pausing, emptying, sending, leaving")
        << "chat" << QStringList{j + "composing", j + "composing", j + "paused", j + "composing", j + "paused",
                                 j + "composing", j + "composing", j + "active", j + "paused",    j + "gone"};
    QTest::newRow("nothing in the self chat") << "self" << QStringList{};
    // The timer's pauses are missing too, although the clock moves three seconds twice, so typing
    // in an edit must leave no pause behind it.
    QTest::newRow("nothing while editing but the send and the leave")
        << "editing" << QStringList{j + "active", j + "gone"};
}

// Plays one fixed script in all three modes, so the rows differ in what is reported and not in
// what the user does.
void TestComposer::chatStates()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);

    Rig rig;
    KavComposerInputs inputs = rig.inputs();
    inputs.isSelfChat = mode == QLatin1String("self");
    // The edited message has an empty body, so the script starts from an empty input as it does in
    // the other modes.
    if (mode == QLatin1String("editing"))
        inputs.editingMessage = message(QStringLiteral("e1"), QString(), true);
    rig.composer->setInputs(inputs);
    // Drops whatever was recorded while the inputs were being applied; the comparison at the end
    // covers the script alone.
    rig.model.states.clear();

    rig.type(QStringLiteral("hi")); // composing twice
    rig.clock.advance(3000);        // paused 3 s after the last change
    rig.type(QStringLiteral("!"));  // composing
    // Selecting everything first makes the Backspace a single change that empties the input, so
    // one pause is expected and no composing entry for a half-erased text.
    QTest::keyClick(rig.composer->input(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(rig.composer->input(), Qt::Key_Backspace); // emptied: paused at once
    rig.type(QStringLiteral("ok"));                            // composing
    QTest::keyClick(rig.composer->input(), Qt::Key_Return);    // active; emptying by code sends nothing
    rig.clock.advance(3000);                                   // the running typing timer still pauses
    // The expected "gone" still carries mira's address, so the composer has to report it for the
    // chat it had before these inputs and not for the one they name.
    inputs.chatJid = QStringLiteral("other@example.org");
    rig.composer->setInputs(inputs); // gone to the chat left
    QCOMPARE(rig.model.states, expected);
}

void TestComposer::buttonsFollowTheLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("tips");
    QTest::addColumn<QString>("send");
    QTest::newRow("ru") << int(UiLanguage::Russian) << QStringList{"Вложение", "Смайлы"} << "Отправить";
    QTest::newRow("uk") << int(UiLanguage::Ukrainian) << QStringList{"Вкладення", "Смайли"} << "Надіслати";
}

// A composer is made in the system's language and then told the program's: its buttons must
// not keep the first one's names.
void TestComposer::buttonsFollowTheLanguage()
{
    QFETCH(int, language);
    QFETCH(QStringList, tips);
    // A default-constructed QLocale takes the current default, so it has to be made before the
    // default is replaced.
    const QLocale before;
    // The English default lasts just long enough to construct the Rig. It is put back before the
    // first check, so a failing check cannot leave it set for later tests.
    QLocale::setDefault(QLocale(QLocale::English));
    Rig rig;
    QLocale::setDefault(before);
    rig.composer->setLanguage(UiLanguage(language));
    QStringList shown;
    for (const KavComposerIconButton *button : rig.composer->findChildren<KavComposerIconButton *>()) {
        // isHidden asks whether the button itself was hidden, so the result does not depend on the
        // window being on screen.
        if (!button->isHidden())
            shown.append(button->toolTip());
    }
    // Looks for each expected tip among those shown and ignores the rest, so a further button does
    // not break the test. On failure the message lists the tips found.
    for (const QString &tip : tips)
        QVERIFY2(shown.contains(tip), qPrintable(tip + QStringLiteral(" not in ") + shown.join(QLatin1Char(','))));
    // The send button has no words on it: a screen reader hears its name.
    QTEST(rig.composer->sendButton()->accessibleName(), "send");
}

// A failing send has to give back the text as typed, not the trimmed form that was submitted.
// Holding the submit leaves a moment in which the input can be seen empty before the failure comes
// in.
void TestComposer::failedSendRestoresUntrimmedText()
{
    Rig rig;
    rig.model.holdSubmits = true;
    rig.model.gate.fail = true;
    rig.type(QStringLiteral("  see you  "));
    QTest::keyClick(rig.composer->input(), Qt::Key_Return);
    QCOMPARE(rig.text(), QString()); // cleared while the send runs
    rig.model.gate.open();
    QVERIFY(test::waitUntil([&] { return !rig.composer->isSending(); }));
    QCOMPARE(rig.model.submits.size(), 1);
    QCOMPARE(rig.model.submits[0].text, QStringLiteral("see you"));
    QCOMPARE(rig.text(), QStringLiteral("  see you  "));
    // The caret belongs after the last restored character, here at 11: two blanks, seven
    // characters and two blanks. Typing can then go on where it stopped.
    QCOMPARE(rig.composer->input()->textCursor().position(), rig.text().size());
    // The button is disabled while a send runs, so a failure has to enable it again or the user
    // could not retry with it.
    QVERIFY(rig.composer->sendButton()->isEnabled());
}

void TestComposer::failedSendSaysWhy_data()
{
    // Chooses which of the two failures the gate reports; the reason shown to the user depends on
    // it.
    QTest::addColumn<bool>("noRoom");
    QTest::addColumn<UiLanguage>("language");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << true << UiLanguage::English
                               << "There is no room left on the disk to save it. Free some space and send it again.";
    QTest::newRow("full disk, Russian") << true << UiLanguage::Russian
                                        << "На диске не осталось места, чтобы его сохранить. Освободите место и "
                                           "отправьте снова.";
    QTest::newRow("another failure") << false << UiLanguage::English << "It could not be saved. Send it again.";
}

// The text that could not be stored comes back with the reason, shown above the input until the
// person closes it or sends again, never silently.
void TestComposer::failedSendSaysWhy()
{
    QFETCH(bool, noRoom);
    QFETCH(UiLanguage, language);
    QFETCH(QString, reason);
    Rig rig;
    // Set before the send, so the reason is expected in this language and not in the one the
    // composer was made with.
    rig.composer->setLanguage(language);
    rig.model.holdSubmits = true;
    rig.model.gate.fail = true;
    // Sorts the failure into the full-disk case or the general one; fail alone decides that the
    // send fails at all.
    rig.model.gate.noRoom = noRoom;
    rig.type(QStringLiteral("see you"));
    QTest::keyClick(rig.composer->input(), Qt::Key_Return);
    rig.model.gate.open();
    QVERIFY(test::waitUntil([&] { return !rig.composer->isSending(); }));
    QCOMPARE(rig.text(), QStringLiteral("see you"));
    QCOMPARE(rig.composer->sendError(), reason);
    // isVisibleTo asks whether the bar would show if the window did, so the window need not be
    // exposed here.
    QVERIFY(rig.composer->contextBar()->isVisibleTo(&rig.window));
    QCOMPARE(rig.composer->contextBar()->snippet(), reason);
    QCOMPARE(rig.model.notices.size(), 1);
    // Checks the end alone, so the notice may put its own words before the reason.
    QVERIFY(rig.model.notices[0].endsWith(reason));

    // Sent again and through: the reason goes.
    rig.model.gate.fail = false;
    // The restored text is still in the input, so Enter alone sends it again. The check that
    // follows runs before the gate is opened, so the reason has to go as the new send starts and
    // not when it succeeds.
    QTest::keyClick(rig.composer->input(), Qt::Key_Return);
    QCOMPARE(rig.composer->sendError(), QString());
    rig.model.gate.open();
    QVERIFY(test::waitUntil([&] { return !rig.composer->isSending(); }));
    QCOMPARE(rig.composer->sendError(), QString());
    QVERIFY(!rig.composer->contextBar()->isVisibleTo(&rig.window));
}

namespace {

// The hints the field was painted with, in order; a paint counts when it spans the field's width
// (the cursor's blink repaints only its own sliver).
class HintPaints final : public QObject {
public:
    // A scroll area draws its text in the viewport, and the paint events go to that widget and not
    // to the input itself.
    explicit HintPaints(KavComposerInput *input) : input_(input) { input->viewport()->installEventFilter(this); }
    QStringList hints;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Half the viewport's width is the limit: in a viewport 300 pixels wide, an area 150 wide
        // counts and a cursor's two-pixel strip does not.
        if (event->type() == QEvent::Paint &&
            static_cast<QPaintEvent *>(event)->region().boundingRect().width() >= input_->viewport()->width() / 2)
            hints << input_->placeholderText();
        // Returning false lets the event go on to the viewport, so watching the paints does not
        // stop them.
        return false;
    }

private:
    // Not owned, and read on each counted paint, so the input has to outlive this object. The test
    // declares it after the Rig, which makes it go first.
    KavComposerInput *input_;
};

} // namespace

void TestComposer::hintRepaintsWithTheChat_data()
{
    QTest::addColumn<bool>("fromSelf");
    QTest::addColumn<bool>("toSelf");
    // The hint depends on the chat being entered: saved messages ask for a note, and a peer is
    // named. The third row changes nothing but the peer, so it would catch a repaint tied to the
    // switch between the two kinds of chat.
    QTest::addColumn<QString>("hint");
    QTest::newRow("a peer to saved messages") << false << true << QStringLiteral("Write a note…");
    QTest::newRow("saved messages to a peer") << true << false << QStringLiteral("Message Bob");
    QTest::newRow("a peer to another peer") << false << false << QStringLiteral("Message Bob");
}

// Switching chats over an empty field paints the new chat's hint at once, not with the next
// unrelated repaint.
void TestComposer::hintRepaintsWithTheChat()
{
    QFETCH(bool, fromSelf);
    QFETCH(bool, toSelf);
    QFETCH(QString, hint);
    Rig rig;
    KavComposerInputs inputs = rig.inputs();
    inputs.isSelfChat = fromSelf;
    inputs.chatJid = QStringLiteral("first@example.org");
    rig.composer->setInputs(inputs);
    // A window that is not exposed gets no paint events, and the wait at the end would then run
    // out.
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    HintPaints paints(rig.composer->input());
    // The first chat's hint is on screen before the switch, and nothing is left to paint.
    rig.composer->input()->viewport()->repaint();
    // repaint() paints before it returns, so the filter must already have seen the first hint.
    QVERIFY(paints.hints.contains(rig.composer->input()->placeholderText()));
    // Lets pending work run out before the list is cleared, so a late paint from the first chat
    // cannot be taken for the one the switch causes.
    QVERIFY(test::settle());
    paints.hints.clear();

    inputs.chatJid = QStringLiteral("bob@example.org");
    inputs.peerName = QStringLiteral("Bob");
    inputs.isSelfChat = toSelf;
    rig.composer->setInputs(inputs);
    // The property can be right while the screen still shows the old hint, so the paint is checked
    // separately below.
    QCOMPARE(rig.composer->input()->placeholderText(), hint);
    QVERIFY(test::waitUntil([&] { return paints.hints.contains(hint); }));
}

void TestComposer::switchingChatsLeavesNothingToUndo_data()
{
    QTest::addColumn<QString>("typed");
    // At most one of erase and send is set in a row; with neither, the text is still in the input
    // when the chat changes.
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("send");
    QTest::newRow("nothing typed") << "" << false << false;
    QTest::newRow("typed and erased") << "a secret for mira" << true << false;
    QTest::newRow("typed and left as a draft") << "a draft" << false << false;
    QTest::newRow("typed and sent") << "see you" << false << true;
}

// The next chat's input starts empty, and an undo there never brings back what was typed in the
// chat before, erased, kept as its draft or sent.
void TestComposer::switchingChatsLeavesNothingToUndo()
{
    QFETCH(QString, typed);
    QFETCH(bool, erase);
    QFETCH(bool, send);
    Rig rig;
    rig.type(typed);
    if (erase) {
        // Erasing by key press goes through the editor's own undo history, which is just what must
        // not follow the user into the next chat.
        QTest::keyClick(rig.composer->input(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(rig.composer->input(), Qt::Key_Backspace);
        QCOMPARE(rig.text(), QString());
    }
    if (send)
        QTest::keyClick(rig.composer->input(), Qt::Key_Return);
    KavComposerInputs inputs = rig.inputs();
    inputs.chatJid = QStringLiteral("other@example.org");
    rig.composer->setInputs(inputs);
    QCOMPARE(rig.text(), QString());
    // Checks the history itself first and then the key press, so an undo kept anywhere else behind
    // Ctrl+Z would show as well.
    QVERIFY(!rig.composer->input()->document()->isUndoAvailable());
    QTest::keyClick(rig.composer->input(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(rig.text(), QString());
    // Typing there starts from the empty input.
    rig.type(QStringLiteral("hello"));
    QCOMPARE(rig.text(), QStringLiteral("hello"));
    // The caret is at 5, the length of "hello", so no position was carried over from the chat
    // before.
    QCOMPARE(rig.composer->input()->textCursor().position(), 5);
}

void TestComposer::editThroughContextBar()
{
    Rig rig;
    KavComposerInputs inputs = rig.inputs();
    // The last argument marks the message as the user's own.
    inputs.editingMessage = message(QStringLiteral("m1"), QStringLiteral("teh plan"), true);
    rig.composer->setInputs(inputs);
    QCOMPARE(rig.text(), QStringLiteral("teh plan"));
    QVERIFY(rig.composer->contextBar()->isVisible());
    QCOMPARE(rig.composer->contextBar()->title(), QStringLiteral("Editing message"));
    QCOMPARE(rig.composer->contextBar()->snippet(), QStringLiteral("teh plan"));
    QVERIFY(rig.composer->sendButton()->isEditing());
    QCOMPARE(rig.composer->input()->placeholderText(), QStringLiteral("Edit message…"));

    // The correction carries the text as typed, and goes as an event, not a new message.
    QTest::keyClick(rig.composer->input(), Qt::Key_Home);
    QTest::keyClicks(rig.composer->input(), QStringLiteral(" "));
    // Moves past the text already there, so that the second blank is added at its end.
    rig.composer->input()->moveCursor(QTextCursor::End);
    rig.type(QStringLiteral(" "));
    QTest::keyClick(rig.composer->input(), Qt::Key_Return);
    QVERIFY(rig.model.submits.isEmpty());
    const auto edits = rig.model.eventsOf<EditMessage>();
    QCOMPARE(edits.size(), 1);
    // An edit keeps the blanks at both ends, unlike a new message, which is trimmed.
    QCOMPARE(edits[0].text, QStringLiteral(" teh plan "));
    QCOMPARE(rig.text(), QString());

    // Leaving edit mode through the bar's close button empties the input.
    rig.composer->setInputs(inputs);
    // Moves straight from one edited message to another; the input has to follow the new message
    // and not keep the text of the first.
    inputs.editingMessage = message(QStringLiteral("m2"), QStringLiteral("second"), true);
    rig.composer->setInputs(inputs);
    QCOMPARE(rig.text(), QStringLiteral("second"));
    // The test passes no new inputs after the click, so the close itself has to empty the input.
    QTest::mouseClick(rig.composer->contextBar()->closeButton(), Qt::LeftButton);
    QCOMPARE(rig.model.eventsOf<CancelReply>().size(), 1);
    QCOMPARE(rig.text(), QString());
}

void TestComposer::replyThroughContextBar_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("title");
    QTest::newRow("a peer's message") << false << "Replying to Mira";
    QTest::newRow("the user's own message") << true << "Replying to yourself";
}

void TestComposer::replyThroughContextBar()
{
    QFETCH(bool, own);
    QFETCH(QString, title);

    Rig rig;
    KavComposerInputs inputs = rig.inputs();
    // The body has two lines, so the bar is built from a message that does not fit one line.
    inputs.replyingTo = message(QStringLiteral("r1"), QStringLiteral("line one\nline two"), own);
    rig.composer->setInputs(inputs);
    QCOMPARE(rig.composer->contextBar()->title(), title);
    // Both rows expect Mira here, even when the quoted message is the user's own: the hint names
    // the chat's peer, while the title names the quoted author.
    QCOMPARE(rig.composer->input()->placeholderText(), QStringLiteral("Reply to Mira…"));
    rig.type(QStringLiteral("sure"));
    QTest::keyClick(rig.composer->input(), Qt::Key_Return);
    QCOMPARE(rig.model.submits.size(), 1);
    // The fake message with the id r1 has the stanza id s-r1, so the two can be told apart in what
    // is sent.
    QCOMPARE(rig.model.submits[0].replyTo, std::optional<QString>(QStringLiteral("s-r1")));

    // Closing the bar in reply mode keeps what is typed.
    rig.type(QStringLiteral("draft"));
    // The inputs still hold the reply after the send, so the bar is there to be closed. Unlike in
    // an edit, the typed text is the user's own and stays.
    QTest::mouseClick(rig.composer->contextBar()->closeButton(), Qt::LeftButton);
    QCOMPARE(rig.model.eventsOf<CancelReply>().size(), 1);
    QCOMPARE(rig.text(), QStringLiteral("draft"));
}

void TestComposer::replyTarget_data()
{
    // Says whether the quoted message still has its stanza id when the reply is sent.
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<QString>("replyTo");
    QTest::newRow("a message the server numbered goes by its stanza id") << true << "s-r1";
    QTest::newRow("an own message never numbered goes by its own id") << false << "r1";
}

void TestComposer::replyTarget()
{
    QFETCH(bool, numbered);
    QFETCH(QString, replyTo);
    Rig rig;
    KavComposerInputs inputs = rig.inputs();
    ChatMessage target = message(QStringLiteral("r1"), QStringLiteral("see you"), true);
    // Without a stanza id the message has just its local id left, so the reply is expected to name
    // "r1".
    if (!numbered)
        target.stanzaId.reset();
    inputs.replyingTo = target;
    rig.composer->setInputs(inputs);
    rig.type(QStringLiteral("sure"));
    QTest::keyClick(rig.composer->input(), Qt::Key_Return);
    QCOMPARE(rig.model.submits.size(), 1);
    QCOMPARE(rig.model.submits[0].replyTo, std::optional<QString>(replyTo));
}

// Opens a reply, a staged file and the picker together, then dismisses one per call. Each call has
// to close just one thing and return true, and the last returns false so that the key can go on to
// the next handler.
void TestComposer::escapeOrder()
{
    Rig rig;
    KavComposerInputs inputs = rig.inputs();
    inputs.replyingTo = message(QStringLiteral("r1"), QStringLiteral("hello"), false);
    rig.composer->setInputs(inputs);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("x");
    // Closing writes out the buffered byte, so the file has its content before it is staged.
    out.close();
    rig.attach.stage({AttachPick{file}});
    rig.composer->toggleSmileyPicker();

    QVERIFY(rig.composer->dismissComposerOverlay()); // the staged files first
    QVERIFY(!rig.attach.hasPending());
    QVERIFY(rig.composer->isSmileyPickerOpen());
    QVERIFY(rig.composer->dismissComposerOverlay()); // then the picker
    QVERIFY(!rig.composer->isSmileyPickerOpen());
    QVERIFY(rig.model.eventsOf<CancelReply>().isEmpty());
    QVERIFY(rig.composer->dismissComposerOverlay()); // then the reply
    QCOMPARE(rig.model.eventsOf<CancelReply>().size(), 1);
    // Dismissing the reply sends an event; the reply itself goes when inputs without it arrive,
    // which the test has to supply.
    inputs.replyingTo.reset();
    rig.composer->setInputs(inputs);
    QVERIFY(!rig.composer->dismissComposerOverlay()); // nothing left: the shell goes on
}

void TestComposer::smileyPickerInserts_data()
{
    QTest::addColumn<bool>("dax");
    // The row's smiley is the first cell of the grid this picks, so the code expected is that
    // grid's first.
    QTest::addColumn<QString>("expected");
    QTest::newRow("first sheet smiley at the caret") << false << "ab :angel:cd";
    QTest::newRow("first smiley of the second set") << true << "ab :dax-beer:cd";
}

void TestComposer::smileyPickerInserts()
{
    QFETCH(bool, dax);
    QFETCH(QString, expected);

    Rig rig;
    rig.type(QStringLiteral("ab cd"));
    // textCursor returns a copy, so moving it has no effect until it is set back. Position 3 lies
    // between the blank and the "c".
    QTextCursor cursor = rig.composer->input()->textCursor();
    cursor.setPosition(3);
    rig.composer->input()->setTextCursor(cursor);
    // Typing "ab cd" has already reported composing, so the list is emptied to leave what the
    // insertion adds.
    rig.model.states.clear();
    rig.composer->toggleSmileyPicker();
    KavSmileyPicker *picker = rig.composer->smileyPicker();
    QVERIFY(picker);
    QVERIFY(picker->isVisible());
    QCOMPARE(picker->sheetGrid()->rowCount(), 3);
    QCOMPARE(picker->daxGrid()->rowCount(), 10);
    KavSmileyGrid *grid = dax ? picker->daxGrid() : picker->sheetGrid();
    // The second set may lie outside the visible part of the scroll area, so it is brought into
    // view before the click.
    if (dax)
        picker->scrollArea()->ensureWidgetVisible(grid);
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(0).center());
    QCOMPARE(rig.text(), expected);
    // The caret must follow the smiley's closing colon. In "ab :angel:cd" that colon is at 9,
    // which gives 10; in "ab :dax-beer:cd" it is at 12, which gives 13.
    QCOMPARE(rig.composer->input()->textCursor().position(), expected.indexOf(QStringLiteral(":cd")) + 1);
    QVERIFY(!rig.composer->isSmileyPickerOpen());
    // The whole smiley goes in as one change: a single composing entry and not one for each of its
    // characters.
    QCOMPARE(rig.model.states, QStringList{QStringLiteral("mira@example.org composing")});
}

void TestComposer::recorderFailures_data()
{
    QTest::addColumn<bool>("permission");
    QTest::addColumn<bool>("startFails");
    QTest::addColumn<QString>("notice");
    QTest::newRow("permission denied") << false << false << "Microphone permission denied";
    QTest::newRow("the recorder fails to start") << true << true << "Could not start recording";
}

void TestComposer::recorderFailures()
{
    QFETCH(bool, permission);
    QFETCH(bool, startFails);
    QFETCH(QString, notice);

    Rig rig;
    rig.recorder.permission = permission;
    rig.recorder.startFails = startFails;
    QCoro::Task<> starting = rig.composer->startRecording();
    test::await(std::move(starting));
    QCOMPARE(rig.model.notices, QStringList{notice});
    QVERIFY(!rig.composer->isRecording());
    QVERIFY(!rig.composer->recordingBar()->isVisible());
    QVERIFY(rig.composer->input()->isEnabled());
    // Without permission the recorder must not be started at all. In the other row the one start
    // is the attempt that failed.
    QCOMPARE(rig.recorder.starts, permission ? 1 : 0);
}

void TestComposer::recordingSendsVoiceMessage()
{
    Rig rig;
    QCoro::Task<> starting = rig.composer->startRecording();
    test::await(std::move(starting));
    QVERIFY(rig.composer->isRecording());
    QVERIFY(rig.composer->recordingBar()->isVisible());
    QVERIFY(!rig.composer->input()->isEnabled());
    rig.clock.advance(75000);
    // The bar counts by the manual clock: 75000 milliseconds are 75 seconds, shown as one minute
    // and fifteen.
    QCOMPARE(formatRecordingElapsed(rig.composer->recordingBar()->elapsedSeconds()), QStringLiteral("1:15"));

    QVERIFY(rig.composer->dismissComposerOverlay()); // Escape cancels the recording
    // Cancelling may finish after the call returns, so the state is waited for and not read at
    // once.
    QVERIFY(test::waitUntil([&] { return !rig.composer->isRecording(); }));
    QCOMPARE(rig.recorder.cancels, 1);
    QVERIFY(rig.model.eventsOf<SendVoiceMessage>().isEmpty());

    // A second recording on the same composer shows that cancelling the first left nothing behind
    // that blocks a new start.
    QCoro::Task<> again = rig.composer->startRecording();
    test::await(std::move(again));
    QTest::mouseClick(rig.composer->recordingBar()->sendButton(), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return !rig.model.eventsOf<SendVoiceMessage>().isEmpty(); }));
    const QString path = rig.model.eventsOf<SendVoiceMessage>()[0].path;
    // Checks the folder, the start of the name and the ending, and leaves the part between them
    // open.
    QVERIFY2(path.startsWith(rig.voiceDir.path() + QStringLiteral("/voice_")) && path.endsWith(QStringLiteral(".m4a")),
             qPrintable(path));
    QVERIFY(!rig.composer->isRecording());
}

// The bar floats over the window just above the panel: the composer keeps its height, and the
// bar follows the composer when it moves and goes when it hides.
void TestComposer::recordingBarFloatsAboveThePanel()
{
    using M = KavComposerMetrics;
    using R = KavRecordingMetrics;
    Rig rig;
    // Taken before the recording starts, so it can show that the bar adds nothing to the
    // composer's height.
    const int heightBefore = rig.composer->sizeHint().height();
    QCoro::Task<> starting = rig.composer->startRecording();
    test::await(std::move(starting));
    KavRecordingBar *bar = rig.composer->recordingBar();
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->parentWidget(), &rig.window);
    QCOMPARE(rig.composer->sizeHint().height(), heightBefore);
    // The panel lies inside the composer by the width of its glow. The point is worked out anew on
    // each call, because the composer moves during the test.
    const auto panelTopLeft = [&] { return rig.composer->mapTo(&rig.window, QPoint(M::kGlowSpread, M::kGlowSpread)); };
    // QRect::bottom() is the last row inside the rectangle, one less than y plus height. A bar at
    // y 100 with height 40 has its bottom at 139, and the 1 added gives the edge at 140.
    QCOMPARE(bar->geometry().bottom() + 1 + R::kAbove, panelTopLeft().y());
    QCOMPARE(bar->x(), panelTopLeft().x() + R::kInset);

    // A visible widget gets its move event before move() returns, so the bar has to be in its new
    // place by the next line.
    rig.composer->move(20, 150);
    QCOMPARE(bar->geometry().bottom() + 1 + R::kAbove, panelTopLeft().y());
    QCOMPARE(bar->x(), panelTopLeft().x() + R::kInset);

    // The bar is a child of the window, not of the composer, so Qt does not hide it along with the
    // composer; the bar has to follow by itself. Showing the composer again brings it back because
    // the recording is still running.
    rig.composer->hide();
    QVERIFY(!bar->isVisible());
    rig.composer->show();
    QVERIFY(bar->isVisible());
    QVERIFY(rig.composer->dismissComposerOverlay());
    QVERIFY(test::waitUntil([&] { return !rig.composer->isRecording(); }));
    QVERIFY(!bar->isVisible());
}

// The program's language, not the system's: the bar's Cancel hint (also when the language
// changes while it shows) and the notice of attachments that could not go.
void TestComposer::languageReachesTheBarAndTheNotices()
{
    Rig rig;
    rig.composer->setLanguage(UiLanguage::Russian);
    QCoro::Task<> starting = rig.composer->startRecording();
    test::await(std::move(starting));
    QCOMPARE(rig.composer->recordingBar()->cancelButton()->toolTip(), QStringLiteral("Отмена"));
    rig.composer->setLanguage(UiLanguage::Ukrainian);
    QCOMPARE(rig.composer->recordingBar()->cancelButton()->toolTip(), QStringLiteral("Скасувати"));

    QTemporaryDir dir;
    // This file is never created, so sending it has to fail and produce the notice.
    rig.attach.stage({AttachPick{dir.filePath(QStringLiteral("gone.pdf"))}});
    test::await(rig.attach.send());
    QCOMPARE(rig.model.notices.size(), 1);
    QVERIFY2(rig.model.notices.first().startsWith(QStringLiteral("Не надіслано: gone.pdf")),
             qPrintable(rig.model.notices.first()));
}

void TestComposer::seedNeverOverwritesTypedText()
{
    Rig rig;
    KavComposerInputs inputs = rig.inputs();
    inputs.composerSeed = QStringLiteral("from the log");
    rig.composer->setInputs(inputs);
    QCOMPARE(rig.text(), QStringLiteral("from the log"));
    // The input is empty again here, so if the same seed were judged by the empty input alone, it
    // would come back.
    rig.composer->input()->clear();
    rig.composer->setInputs(inputs); // the same seed again: applied once
    QCOMPARE(rig.text(), QString());
    rig.type(QStringLiteral("mine"));
    inputs.composerSeed = QStringLiteral("another");
    rig.composer->setInputs(inputs);
    // The second seed is new but meets typed text, so it has to give way to what the user wrote.
    QCOMPARE(rig.text(), QStringLiteral("mine"));
}

// Supplies main and the QApplication that widgets need. The class has its Q_OBJECT in this source
// file, so the moc output is included after it.
QTEST_MAIN(TestComposer)
#include "test_composer.moc"
