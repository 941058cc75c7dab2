/*
 * Builds a conversation that shows one message row per case, and a handset scene with the action
 * strip above and the actions sheet below. Both put KavMessageRow widgets into a RowColumn, which
 * stacks them by hand at their natural heights. In the first scene the messages are collected as
 * Line entries, copied into a shared window that the rows can query, and only then turned into
 * rows; the pinned strip is opened at the end. Times are fixed on one day, so the rows do not
 * change with the clock.
 */
#include "varnel/ui/gallery/scenes/row/row_scenes.h"

#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/row/kav_message_actions_sheet.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/smileys/smiley_atlas.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QDateTime>
#include <QPainter>

#include <memory>

namespace varnel::ui {

namespace {

using MS = KavMessageSceneMetrics;
// The conversation under the open actions sheet.
constexpr int kSheetPaneHeight = 300;

qint64 dayAt(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch();
}

// The rows one under another at their natural heights, on the conversation's surface.
class RowColumn final : public QWidget {
public:
    using QWidget::QWidget;
    // Top to bottom in list order. The list does not own the rows; both builders make them
    // children of the column.
    QList<KavMessageRow *> rows;

    // Padding above and below plus each row's height at the inner width; without rows just the
    // padding. It has to use the same width and padding as resizeEvent, or the last row is cut off
    // or leaves a gap.
    int heightFor(int width) const
    {
        int h = 2 * MS::kPadding;
        for (KavMessageRow *row : rows)
            h += row->naturalHeight(width - 2 * MS::kPadding);
        return h;
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightFor(width); }
    // Depends on the current width, so it is meaningful once the column has been resized.
    QSize sizeHint() const override { return {width(), heightFor(width())}; }

protected:
    // Stands in for a layout, so a row appended later gets its place only at the next resize.
    void resizeEvent(QResizeEvent *) override
    {
        const int w = width() - 2 * MS::kPadding;
        int y = MS::kPadding;
        for (KavMessageRow *row : rows) {
            const int h = row->naturalHeight(w);
            row->setGeometry(MS::kPadding, y, w, h);
            y += h;
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().surface);
    }
};

// The id becomes the local id and, with "s-" before it, the stanza id that a reply refers to. The
// minute counts from 9:00 on the 14th. The status goes into deliveryStatus as it is: 2 unless
// given, 3 for the message that did not go out.
ChatMessage fixture(const QString &id, const QString &body, bool own, int minute, int status = 2)
{
    ChatMessage m;
    m.localId = id;
    m.stanzaId = QStringLiteral("s-") + id;
    m.body = body;
    m.isOutgoing = own;
    m.fromJid = own ? QStringLiteral("alice@varnel.example") : QStringLiteral("bob@varnel.example");
    m.timestamp = dayAt(14, 9, minute);
    m.deliveryStatus = status;
    return m;
}

} // namespace

QWidget *buildMessageRowsScene(int width)
{
    // Sheets are decoded now, so the picture has its smileys on the first paint.
    for (const char *name : {"good", "rofl"}) {
        // A name the manifest does not know is skipped.
        if (const std::optional<SmileyEntry> entry = smileyByName(QString::fromLatin1(name)))
            SmileyAtlas::instance().loadNow(entry->index);
    }
    auto *column = new RowColumn;
    // Shared with the callback below, so the list lives as long as any copy of the row environment
    // does, beyond the end of this function.
    auto window = std::make_shared<QList<ChatMessage>>();
    KavMessageRowEnv env;
    env.window = [window] { return MessageList(window); };
    env.openAttachment = [](const ChatMessage &) {};

    // One row to be: the message and the flags its inputs take. The entries below are brace lists,
    // so the order of the fields counts: {edited, false} continues a group, and the fifth value
    // after the file message, true, pins its strip.
    struct Line {
        ChatMessage message;
        bool groupStart = true;
        bool day = false;
        bool fresh = false;
        bool noDevice = false;
        bool pinned = false;
    };
    QList<Line> lines;

    ChatMessage question =
        fixture(QStringLiteral("1"), QStringLiteral("Morning! Did you see the release notes for 2.4?"), false, 2);
    lines.append({question, true, true});
    ChatMessage build =
        fixture(QStringLiteral("2"), QStringLiteral("Start-up takes half the time now :good:"), false, 3);
    // One reaction shared by both sides and one from Bob alone, so the row shows a chip with the
    // own reaction beside one without.
    ReactionMap reactions;
    reactions.insert(QStringLiteral("\U0001F44D"), {QStringLiteral("me"), QStringLiteral("bob")});
    reactions.insert(QStringLiteral("\u2764\uFE0F"), {QStringLiteral("bob")});
    build.setReactions(reactions);
    lines.append({build, false});
    ChatMessage reply = fixture(
        QStringLiteral("3"), QStringLiteral("Yes, reading them now. The sync fix is the one I waited for."), true, 5);
    // Gives "s-1", the stanza id of the first message, which is in the window too, so the quoted
    // text can be found.
    reply.replyToStanzaId = question.stanzaId;
    lines.append({reply});
    ChatMessage edited = fixture(QStringLiteral("4"), QStringLiteral("Will try it on the laptop tonight."), true, 6, 1);
    edited.isEdited = true;
    lines.append({edited, false});
    lines.append({fixture(QStringLiteral("5"), QStringLiteral("Waiting for Bob's new device"), true, 7, 0), false,
                  false, false, true});
    lines.append({fixture(QStringLiteral("6"), QStringLiteral("This one did not go out."), true, 8, 3), false});
    ChatMessage forwarded = fixture(QStringLiteral("7"), QStringLiteral("From the team chat"), false, 12);
    forwarded.forwardFromName = QStringLiteral("Carol");
    forwarded.forwardBody = QStringLiteral("Deploy is done, dashboards are green.");
    lines.append({forwarded, true, false, true});
    // No body at all; the failed decrypt state is what the row has to show.
    ChatMessage sealed = fixture(QStringLiteral("8"), QString(), false, 13);
    sealed.decryptState = QStringLiteral("failed");
    lines.append({sealed, false});
    lines.append({fixture(QStringLiteral("9"), QStringLiteral(":rofl:"), false, 14), false});
    lines.append({fixture(QStringLiteral("10"), QStringLiteral("*nudge*"), false, 15), true});
    ChatMessage file = fixture(QStringLiteral("11"), QStringLiteral("Here are the numbers"), true, 16);
    file.attachment.url = QStringLiteral("https://files.varnel.example/u/q1-report.pdf");
    file.attachment.mime = QStringLiteral("application/pdf");
    file.attachment.name = QStringLiteral("Q1 report.pdf");
    file.attachment.size = 2411724;
    lines.append({file, true, false, false, false, true});
    lines.append({fixture(QStringLiteral("12"), QStringLiteral("*nudge*"), true, 17), false});
    // Ids are mere keys: 14 stands before 13 because the list order decides, and the minutes, 18
    // and 20, follow it.
    ChatMessage plain = fixture(QStringLiteral("14"), QStringLiteral("Sent from the old phone app"), false, 18);
    plain.wireFormat = kPlainWireFormat;
    lines.append({plain});
    ChatMessage call = fixture(QStringLiteral("13"), QString(), true, 20);
    call.callOutcome = QStringLiteral("completed");
    call.callDirection = QStringLiteral("outgoing");
    // In seconds: 5 minutes and 12 seconds.
    call.callDurationSeconds = 312;
    lines.append({call});

    // The window is filled completely before the first row gets its inputs, so a row that looks up
    // another message finds it whatever their order.
    for (const Line &line : lines)
        window->append(line.message);
    for (int i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        auto *row = new KavMessageRow(env, column);
        KavMessageRowInputs in;
        in.message = line.message;
        in.peerName = QStringLiteral("Bob");
        in.ownInitial = QStringLiteral("A");
        in.groupStart = line.groupStart;
        in.grouped = !line.groupStart;
        in.showDayDivider = line.day;
        in.showNewMessagesDivider = line.fresh;
        in.peerHasNoDevice = line.noDevice;
        // True for the last line alone, here the call.
        in.isNewest = i == lines.size() - 1;
        in.nowMs = dayAt(14, 23, 0);
        row->setInputs(in);
        column->rows.append(row);
    }
    column->resize(width, column->heightFor(width));
    // Lines and rows were appended in step, so one index serves both. The strip is opened after
    // the column is filled and sized.
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].pinned)
            column->rows[i]->toggleActions();
    }
    return column;
}

namespace {

// The handset strip pinned over a conversation, and under it the same conversation with the
// actions sheet open, as More leaves it.
class ActionsSheetScene final : public QWidget {
public:
    explicit ActionsSheetScene(const QList<ChatMessage> &messages)
    {
        KavMessageRowEnv env;
        env.handset = true;
        env.openAttachment = [](const ChatMessage &) {};
        // The same messages twice, each column with its own row widgets, since a widget can have
        // only one parent.
        strip_ = column(messages, env);
        behind_ = column(messages, env);
        kavRepaintOnThemeChange(this);
    }

    // The strip goes to the window before the overlay exists, so it stays over its own row.
    void pin(int index) { strip_->rows[index]->toggleActions(); }
    // The parent for the overlay, which keeps the sheet and its backdrop inside the lower half and
    // off the pinned strip.
    QWidget *sheetPane() const { return behind_; }

    bool hasHeightForWidth() const override { return true; }
    // The upper column at its full height, plus a fixed 300 pixels for the pane under the sheet.
    int heightForWidth(int width) const override { return strip_->heightFor(width) + kSheetPaneHeight; }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int top = strip_->heightFor(width());
        strip_->setGeometry(0, 0, width(), top);
        // This column gets a fixed height whatever its rows need; rows reaching past it are
        // clipped by their parent.
        behind_->setGeometry(0, top, width(), kSheetPaneHeight);
    }

private:
    RowColumn *column(const QList<ChatMessage> &messages, const KavMessageRowEnv &env)
    {
        auto *c = new RowColumn(this);
        for (int i = 0; i < messages.size(); ++i) {
            auto *row = new KavMessageRow(env, c);
            KavMessageRowInputs in;
            in.message = messages[i];
            in.peerName = QStringLiteral("Bob");
            in.ownInitial = QStringLiteral("A");
            // A group starts with the first message and at each change of side; testing i == 0
            // first keeps messages[i - 1] in range. The three messages of this scene alternate
            // between Bob and the own side, so each starts a group.
            in.groupStart = i == 0 || messages[i].isOutgoing != messages[i - 1].isOutgoing;
            in.grouped = !in.groupStart;
            in.nowMs = dayAt(14, 23, 0);
            row->setInputs(in);
            c->rows.append(row);
        }
        return c;
    }

    RowColumn *strip_ = nullptr;
    RowColumn *behind_ = nullptr;
};

} // namespace

QWidget *buildActionsSheetScene(int width)
{
    const QList<ChatMessage> messages{
        fixture(QStringLiteral("1"), QStringLiteral("Can you send the slides from Tuesday?"), false, 2),
        fixture(QStringLiteral("2"), QStringLiteral("Sent them to your mail, check the spam folder too."), true, 4),
        fixture(QStringLiteral("3"), QStringLiteral("Got them, thanks!"), false, 5)};
    auto *scene = new ActionsSheetScene(messages);
    // Sized first, so the columns' heights are worked out for the width the scene is shown at.
    scene->resize(width, scene->heightForWidth(width));
    // Index 1 is the own message, the middle one of the three.
    scene->pin(1);
    auto *overlay = new KavOverlay(scene->sheetPane());
    const auto actions = messageSheetActions({}, {}, {}, {}, true, true, true, UiLanguage::English);
    overlay->push(new KavRoute(KavRouteKind::Sheet, new KavMessageActionsSheet(actions)));
    return scene;
}

} // namespace varnel::ui
