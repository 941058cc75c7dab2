// The forward dialog: the preview line of each kind of message, the targets and how their rows
// read, what a pick dispatches and what every other way out dispatches (nothing), and the notice
// when there is nowhere to forward to.

#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/sheets/kav_forward_dialog.h"
#include "varnel/ui/sheets/sheet_controls.h"

#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include <memory>

// Builds messages and chat states by hand, shows the forward dialog on a small stage, and checks
// what it displays, returns and dispatches. The display tests either call the preview function
// alone or open a dialog they made themselves. The others start runKavForwardDialog, take the
// dialog from the top of the overlay, end it through one of its controls and only then await the
// task for the pick. The dispatch callback given to the dialog appends to a list that is emptied
// before each run. The metatype declared here lets a ChatMessage travel through a test data
// column.
Q_DECLARE_METATYPE(varnel::ChatMessage)

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

const QString kOwn = QStringLiteral("me@example.org");
const QString kMarta = QStringLiteral("marta@example.org");
const QString kGroup = QStringLiteral("design@conference.example.org");

ChatMessage textMessage(const QString &body)
{
    ChatMessage m;
    m.chatJid = kMarta;
    m.fromJid = kMarta;
    m.localId = QStringLiteral("m1");
    m.body = body;
    return m;
}

// Takes the message by value and returns the changed copy, so calls can be nested around
// textMessage and the caller's message stays as it was.
ChatMessage withAttachment(ChatMessage m, const QString &url, const QString &mime)
{
    m.attachment.url = url;
    m.attachment.mime = mime;
    return m;
}

// A null name, the default, leaves displayName as ChatSession sets it; an empty but non-null one
// would be assigned. Rows for a contact without a name depend on this.
ChatSession session(const QString &jid, const QString &name = QString())
{
    ChatSession s;
    s.remoteJid = jid;
    if (!name.isNull())
        s.displayName = name;
    return s;
}

// The open chat is the one left out of the targets, and ownJid is what marks a session as the
// saved messages. The session list is copied into a shared constant list.
ChatState stateWith(const QList<ChatSession> &sessions, const QString &open)
{
    ChatState state;
    state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
    state.activeChatJid = open;
    state.ownJid = kOwn;
    return state;
}

// An album keeps its picture addresses as a JSON array in the single url field. The three entries
// here are what the "3 photos" rows count.
const QString kAlbum = QStringLiteral("[\"https://x/a.jpg\",\"https://x/b.jpg\",\"https://x/c.jpg\"]");

} // namespace

class TestForwardDialog : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};

    // Bound to the clock inside motion_, so motion_ has to stay declared above it. Members are
    // destroyed in reverse order, which also means the stage goes before the motion guard.
    KavManualAnimationClock &animation_ = motion_.clock();
    // Optional so that each run can build a new stage and drop it again while the test object
    // lives on.
    std::optional<varnel::test::UiStage> stage_;
    QList<ChatEvent> dispatched_;

    // The callback captures this and records every event in order, so a test can tell "nothing was
    // sent" from "one thing was sent" by the list alone.
    KavForwardInputs inputs(const ChatState &state, const ChatMessage &message = textMessage(QStringLiteral("hi")))
    {
        KavForwardInputs in;
        in.message = message;
        in.state = state;
        in.dispatch = [this](ChatEvent event) { dispatched_.append(std::move(event)); };
        return in;
    }

private slots:
    void initTestCase() { loadTestFont(); }

    // Runs before every data row, not just every test function, so no row sees the events or the
    // overlay of the one before.
    void init()
    {
        dispatched_.clear();
        stage_.emplace(QSize(900, 720));
        QVERIFY(stage_->show());
    }
    void cleanup()
    {
        stage_.reset();
        settle();
    }

    // ---- the preview ----

    void preview_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("preview");
        const QString caption300 = QString(300, QLatin1Char('c'));
        const QString b120 = QString(120, QLatin1Char('b'));
        // Has no text but carries an album address with an image type, so it would read as a
        // picture if the deleted state were not looked at first.
        ChatMessage retracted = withAttachment(textMessage(QString()), kAlbum, QStringLiteral("image/jpeg"));
        retracted.isRetracted = true;
        const int en = int(UiLanguage::English), ru = int(UiLanguage::Russian), uk = int(UiLanguage::Ukrainian);

        QTest::newRow("retracted, even with images") << retracted << en << "Message deleted";
        QTest::newRow("voice") << withAttachment(textMessage(QString()), "https://x/v.m4a", "audio/mp4") << en
                               << "Voice message";
        // The caption comes out with all its 300 characters: the 120-unit cut that plain text gets
        // does not apply to a picture's caption.
        QTest::newRow("picture with a long caption: whole trimmed caption")
            << withAttachment(textMessage("  " + caption300 + " "), "https://x/p.jpg", "image/jpeg") << en
            << caption300;
        // The body is a single blank, which trims to nothing, so the picture's own word is used in
        // place of a caption.
        QTest::newRow("one picture without text")
            << withAttachment(textMessage(" "), "https://x/p.jpg", "image/png") << en << "Photo";
        QTest::newRow("album of three, English")
            << withAttachment(textMessage(QString()), kAlbum, "application/x-varnel-album+json") << en << "3 photos";
        QTest::newRow("album of three, Russian")
            << withAttachment(textMessage(QString()), kAlbum, "application/x-varnel-album+json") << ru << "3 фото";
        QTest::newRow("album of three, Ukrainian")
            << withAttachment(textMessage(QString()), kAlbum, "application/x-varnel-album+json") << uk << "3 фото";
        // The marker is recognised after trimming, and the word is shown instead of the raw text.
        QTest::newRow("nudge") << textMessage(" *NUDGE* ") << en << "Nudge";
        // Length is counted in UTF-16 units: 120 + 1 = 121, so the last one is dropped, and no
        // ellipsis is added.
        QTest::newRow("121 units: the first 120") << textMessage(b120 + "x") << en << b120;
        QTest::newRow("120 units: whole") << textMessage(b120) << en << b120;
        // The emoji takes two units, the 120th and the 121st. Cutting at 120 would leave half of a
        // surrogate pair, so the preview ends at 119.
        QTest::newRow("an emoji across the cut is left out whole")
            << textMessage(QString(119, QLatin1Char('a')) + QString::fromUtf8("😀 tail")) << en
            << QString(119, QLatin1Char('a'));
        // Here 118 + 2 = 120, so the emoji just fits and only the text after it is dropped.
        QTest::newRow("an emoji ending at the cut stays")
            << textMessage(QString(118, QLatin1Char('a')) + QString::fromUtf8("😀 tail")) << en
            << QString(118, QLatin1Char('a')) + QString::fromUtf8("😀");
        QTest::newRow("blanks around are trimmed") << textMessage("  hello \n") << en << "hello";
        QTest::newRow("markup stays text") << textMessage("<b>bold</b>") << en << "<b>bold</b>";
        QTest::newRow("file without text")
            << withAttachment(textMessage(QString()), "https://x/f.pdf", "application/pdf") << ru << "Вложение";
        QTest::newRow("neither text nor attachment") << textMessage("   ") << en << "…";
    }
    void preview()
    {
        QFETCH(ChatMessage, message);
        QFETCH(int, language);
        QFETCH(QString, preview);
        QCOMPARE(forwardMessagePreview(message, UiLanguage(language)), preview);
    }

    // Only the message box's two lines cut a long caption, with an ellipsis.
    void previewBoxShowsTwoLines()
    {
        // 80 times five characters less the last blank is 399, well over both the 120-unit limit
        // and two lines of the box.
        const QString caption = QStringLiteral("word ").repeated(80).trimmed();
        auto *dialog = new KavForwardTargetDialog(withAttachment(textMessage(caption), "https://x/p.jpg", "image/jpeg"),
                                                  {session(kMarta)}, kOwn);
        openKavForwardDialog(stage_->overlay(), dialog);
        // preview() gives the whole text, while shownPreview() gives the lines as laid out, so the
        // two together show that the shortening happens only in the box.
        QCOMPARE(dialog->preview(), caption);
        const QStringList lines = dialog->shownPreview().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().endsWith(QStringLiteral("…")));
    }

    // The comment field grows from one line to four, then scrolls.
    void commentGrowsToFourLines()
    {
        auto *dialog = new KavForwardTargetDialog(textMessage(QStringLiteral("hi")), {session(kMarta)}, kOwn);
        openKavForwardDialog(stage_->overlay(), dialog);
        QWidget *field = dialog->commentField()->parentWidget();
        // Replaces the whole text with the given number of lines and reads the size hint at once,
        // so the hint has to follow the text without waiting for a layout pass.
        const auto heightWith = [&](int lines) {
            dialog->commentField()->setPlainText(QStringList(lines, QStringLiteral("line")).join(QLatin1Char('\n')));
            return field->sizeHint().height();
        };
        const int one = heightWith(1);
        QCOMPARE(one, 46);
        const int two = heightWith(2);
        const int four = heightWith(4);
        QVERIFY(two > one);
        QVERIFY(four > two);
        // Nine lines ask for the same height as four, which is the upper limit.
        QCOMPARE(heightWith(9), four);
    }

    // ---- the targets ----

    void targetRows_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("subtitles");
        QTest::addColumn<QStringList>("initials");
        QTest::addColumn<QList<bool>>("saved");
        // The own chat is open, so its session drops out and the other three keep their order.
        QTest::newRow("from the saved messages: every other conversation")
            << kOwn << QStringList{"Marta K", "# Design", "oleh"}
            << QStringList{"Direct message", "Group chat", "Direct message"} << QStringList{"M", "D", "O"}
            << QList<bool>{false, false, false};
        // Marta's chat is open and drops out; the own session takes the first row under its
        // special title, and it alone is flagged as saved.
        QTest::newRow("from a chat: the saved messages with the bookmark")
            << kMarta << QStringList{"Saved messages", "# Design", "oleh"}
            << QStringList{"Direct message", "Group chat", "Direct message"} << QStringList{"S", "D", "O"}
            << QList<bool>{true, false, false};
    }
    void targetRows()
    {
        QFETCH(QString, open);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, subtitles);
        QFETCH(QStringList, initials);
        QFETCH(QList<bool>, saved);
        // The names cover three cases: blanks around a name are trimmed, a group gets "# " in its
        // title but not in its initial, and a session without a name shows the part of its address
        // before the @.
        const ChatState state =
            stateWith({session(kOwn), session(kMarta, QStringLiteral("  Marta K ")),
                       session(kGroup, QStringLiteral("Design")), session(QStringLiteral("oleh@example.org"))},
                      open);
        // A QCoro task runs at once up to its first suspension, so the dialog is already on the
        // overlay when this call returns.
        QCoro::Task<std::optional<KavForwardPick>> running = runKavForwardDialog(stage_->overlay(), inputs(state));
        auto *dialog = qobject_cast<KavForwardTargetDialog *>(stage_->overlay()->top()->content());
        QVERIFY(dialog);
        QStringList shownTitles, shownSubtitles, shownInitials;
        QList<bool> shownSaved;
        for (int i = 0; i < dialog->targetCount(); ++i) {
            shownTitles << dialog->targetRow(i)->title();
            shownSubtitles << dialog->targetRow(i)->subtitle();
            shownInitials << dialog->targetRow(i)->avatarInitial();
            shownSaved << dialog->targetRow(i)->isSaved();
        }
        QCOMPARE(shownTitles, titles);
        QCOMPARE(shownSubtitles, subtitles);
        QCOMPARE(shownInitials, initials);
        QCOMPARE(shownSaved, saved);
        // Closing without a pick ends the task with an empty result. It has to come before the
        // await, which would otherwise wait for an answer nobody gives.
        stage_->overlay()->pop();
        QCOMPARE(await(running), std::nullopt);
    }

    // With only the open conversation, the notice shows and nothing is dispatched.
    void noTargetShowsTheNotice()
    {
        QCoro::Task<std::optional<KavForwardPick>> running =
            runKavForwardDialog(stage_->overlay(), inputs(stateWith({session(kMarta)}, kMarta)));
        // Exactly one layer: the notice stands in place of the target dialog, not on top of it.
        QCOMPARE(stage_->overlay()->depth(), 1);
        auto *notice = qobject_cast<KavForwardEmptyDialog *>(stage_->overlay()->top()->content());
        QVERIFY(notice);
        QTest::mouseClick(notice->okButton(), Qt::LeftButton);
        QCOMPARE(stage_->overlay()->depth(), 0);
        QCOMPARE(await(running), std::nullopt);
        QVERIFY(dispatched_.isEmpty());
    }

    // ---- what a pick does ----

    void pickForwardsToTheChosenChat_data()
    {
        QTest::addColumn<QString>("typed");
        // Counts the rows shown, not the sessions. With Marta's chat open, row 0 is the own chat
        // and row 1 the group.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("comment");
        QTest::newRow("no comment") << "" << 1 << kGroup << "";
        QTest::newRow("a comment of blanks is empty") << "   " << 0 << kOwn << "";
        QTest::newRow("a comment is trimmed") << "  look at this \n" << 1 << kGroup << "look at this";
        QTest::newRow("a comment keeps its inner lines") << "one\ntwo" << 0 << kOwn << "one\ntwo";
    }
    void pickForwardsToTheChosenChat()
    {
        QFETCH(QString, typed);
        QFETCH(int, row);
        QFETCH(QString, target);
        QFETCH(QString, comment);
        const ChatMessage message = textMessage(QStringLiteral("the plan"));
        QCoro::Task<std::optional<KavForwardPick>> running = runKavForwardDialog(
            stage_->overlay(), inputs(stateWith({session(kOwn), session(kMarta), session(kGroup)}, kMarta), message));
        auto *dialog = qobject_cast<KavForwardTargetDialog *>(stage_->overlay()->top()->content());
        QVERIFY(dialog);
        // The comment must be in place before the click, since clicking a target both picks it and
        // closes the dialog.
        dialog->commentField()->setPlainText(typed);
        // Nothing goes out before a target is clicked.
        QVERIFY(dispatched_.isEmpty());
        QTest::mouseClick(dialog->targetRow(row), Qt::LeftButton);
        QCOMPARE(stage_->overlay()->depth(), 0);
        const std::optional<KavForwardPick> pick = await(running);
        QCOMPARE(pick, std::optional<KavForwardPick>(KavForwardPick{target, comment}));
        QCOMPARE(dispatched_.size(), 1);
        // Gives null when the event is of another kind, so the check below must come before the
        // fields are read.
        const auto *forward = std::get_if<ForwardMessage>(&dispatched_.first());
        QVERIFY(forward);
        QCOMPARE(forward->message, message);
        QCOMPARE(forward->targetJid, target);
        QCOMPARE(forward->comment, comment);
    }

    // Every way out but a target forwards nothing; Enter in the comment only adds a line.
    void otherWaysOutForwardNothing_data()
    {
        QTest::addColumn<int>("way"); // 0: Cancel, 1: Escape, 2: a press outside, 3: Enter in the comment
        QTest::addColumn<bool>("closes");
        QTest::newRow("Cancel") << 0 << true;
        QTest::newRow("Escape") << 1 << true;
        QTest::newRow("a press outside") << 2 << true;
        QTest::newRow("Enter in the comment") << 3 << false;
    }
    void otherWaysOutForwardNothing()
    {
        QFETCH(int, way);
        QFETCH(bool, closes);
        QCoro::Task<std::optional<KavForwardPick>> running =
            runKavForwardDialog(stage_->overlay(), inputs(stateWith({session(kOwn), session(kMarta)}, kMarta)));
        auto *dialog = qobject_cast<KavForwardTargetDialog *>(stage_->overlay()->top()->content());
        QVERIFY(dialog);
        switch (way) {
        case 0:
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            break;
        case 1:
            QVERIFY(stage_->overlay()->handleEscape());
            break;
        case 2:
            // A point close to the stage's top left corner, away from the dialog, pressed on the
            // overlay itself.
            QTest::mouseClick(stage_->overlay(), Qt::LeftButton, {}, QPoint(4, 4));
            break;
        default:
            dialog->commentField()->setFocus();
            QTest::keyClicks(dialog->commentField(), QStringLiteral("hi"));
            QTest::keyClick(dialog->commentField(), Qt::Key_Return);
        }
        QCOMPARE(stage_->overlay()->depth(), closes ? 0 : 1);
        if (!closes) {
            // The line break after "hi" shows that Enter reached the editor as text and was not
            // taken as a confirmation.
            QCOMPARE(dialog->commentField()->toPlainText(), QStringLiteral("hi\n"));
            // The dialog is still open in this case, so the test closes it itself to let the task
            // finish.
            stage_->overlay()->pop();
        }
        QCOMPARE(await(running), std::nullopt);
        QVERIFY(dispatched_.isEmpty());
    }
};

// Supplies main, which runs the private slots as tests and takes the rows for each from the slot
// of the same name ending in _data.
QTEST_MAIN(TestForwardDialog)
#include "test_forward_dialog.moc"
