/*
 * Builds one tall sheet that shows the separate pieces of a message row under captions, and
 * registers it with the gallery next to two other row scenes. The small helpers each return a
 * parentless widget or a sample message, and buildRowPartsScene stacks the widgets in one vertical
 * layout, which makes the scene their owner. All the sample data is fixed in the code, and times
 * come from one helper with a fixed day. Nothing is built at registration: the registry keeps
 * lambdas that build a scene for the width in the context they are given.
 */
#include "varnel/ui/gallery/scenes/row/row_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/row/kav_call_chip_row.h"
#include "varnel/ui/row/kav_dividers.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_row_head.h"
#include "varnel/ui/row/kav_row_panels.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using MS = KavMessageSceneMetrics;

const QString kScene = QStringLiteral("row-parts");

// Reads the hour and minute as local time on one fixed day, so at(9, 2) shows as 09:02 wherever it
// is formatted in local time. The returned milliseconds themselves differ between time zones, so
// they must not be compared with a stored number.
qint64 at(int hour, int minute)
{
    return QDateTime(QDate(2026, 3, 14), QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch();
}

// The background colour is looked up at each paint, whereas the labels below copy their colours
// once, when they are built.
class SceneSurface final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().surface);
    }
};

// A caption over each group, in the muted colour, so the picture reads as a sheet of parts.
QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    // Plain text is set explicitly because a QLabel otherwise guesses the format and may render
    // text that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kav().textMuted);
    label->setPalette(palette);
    return label;
}

QLabel *bodyText(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // Wrapping lets a long line fold inside a panel; without it the label would ask for the whole
    // line's width and push the scene's fixed width.
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kav().text);
    label->setPalette(palette);
    return label;
}

QWidget *heads()
{
    auto *line = new QWidget;
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(MS::kPadding);
    // The order must match the caption that buildRowPartsScene puts above this line: incoming,
    // waiting, sent, read, failed. The waiting mark is status 0 together with noDevice; the other
    // outgoing marks are statuses 1, 2 and 3. Minutes count up from 2, so the five heads run from
    // 09:02 to 09:06.
    const struct {
        bool outgoing;
        int status;
        bool noDevice;
    } marks[] = {{false, 1, false}, {true, 0, true}, {true, 1, false}, {true, 2, false}, {true, 3, false}};
    int minute = 2;
    for (const auto &mark : marks) {
        auto *head = new KavRowHeadMeta;
        head->setValues(
            {at(9, minute++), mark.outgoing, mark.status, mark.noDevice, QStringLiteral("Alice"), UiLanguage::English});
        layout->addWidget(head);
    }
    layout->addStretch(1);
    return line;
}

ChatMessage reactionsMessage()
{
    ChatMessage message;
    ReactionMap map;
    map.insert(QString::fromUtf8("👍"), {QStringLiteral("alice@h.example")});
    // Own and peer senders share this reaction and the next one, in opposite order, while the
    // first and last have one sender each. The heart fits in a single QChar; the other emoji need
    // two UTF-16 units and so come from UTF-8.
    map.insert(QString(QChar(0x2764)), {QStringLiteral("me"), QStringLiteral("alice@h.example")});
    map.insert(QString::fromUtf8("😂"), {QStringLiteral("alice@h.example"), QStringLiteral("me")});
    map.insert(QString::fromUtf8("🔥"), {QStringLiteral("alice@h.example")});
    message.setReactions(map);
    return message;
}

QWidget *callChips()
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // One call for each outcome shown. Only the completed one has a length, 65 seconds or 1:05;
    // the two that never connected keep 0. Their timestamps run from 18:10 to 18:12 in this order.
    const struct {
        const char *outcome;
        const char *direction;
        qint64 seconds;
    } calls[] = {{"completed", "outgoing", 65}, {"missed", "incoming", 0}, {"canceled", "outgoing", 0}};
    int minute = 10;
    for (const auto &call : calls) {
        ChatMessage message;
        message.callOutcome = QString::fromLatin1(call.outcome);
        message.callDirection = QString::fromLatin1(call.direction);
        message.callDurationSeconds = call.seconds;
        message.timestamp = at(18, minute++);
        auto *chip = new KavCallChipRow;
        chip->setMessage(message, UiLanguage::English);
        layout->addWidget(chip);
    }
    return column;
}

} // namespace

QWidget *buildRowPartsScene(int width)
{
    auto *scene = new SceneSurface;
    // The width is fixed before any child is added, so the final resize only has the height left
    // to settle.
    scene->setFixedWidth(width);
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(MS::kPadding, MS::kPadding, MS::kPadding, MS::kPadding);
    layout->setSpacing(MS::kSpacing);

    layout->addWidget(new KavDayDivider(QStringLiteral("Today")));
    layout->addWidget(caption(QStringLiteral("Time and marks: incoming, waiting, sent, read, failed")));
    layout->addWidget(heads());

    layout->addWidget(caption(QStringLiteral("Reply and forward")));
    // The quoted text is deliberately longer than a few words, and its two literals join into one
    // string.
    auto *quote = new KavReplyQuote;
    quote->setQuote({QStringLiteral("Alice"), QStringLiteral("Are we still on for the design review at three? "
                                                             "I moved it to the small room.")});
    layout->addWidget(quote);
    ChatMessage forwarded;
    forwarded.forwardFromName = QStringLiteral("Carol Jensen");
    forwarded.forwardFromChat = QStringLiteral("Release planning");
    auto *panel = new KavForwardPanel;
    panel->setOrigin(forwarded, true);
    panel->setContent({bodyText(QStringLiteral("The build for Thursday is signed; notes are in the usual place."))});
    layout->addWidget(panel);

    layout->addWidget(caption(QStringLiteral("Not decrypted yet")));
    for (const char *state : {"pending", "failed", "notForThisDevice"}) {
        auto *placeholder = new KavDecryptPlaceholder;
        placeholder->setState(UiLanguage::English, QString::fromLatin1(state));
        layout->addWidget(placeholder);
    }

    layout->addWidget(new KavNewMessagesDivider(UiLanguage::English));
    layout->addWidget(caption(QStringLiteral("Reactions")));
    auto *reactions = new KavMessageReactionsRow;
    reactions->setReactions(reactionsMessage(), false, QStringLiteral("Alice"), UiLanguage::English);
    reactions->setShowAdd(true, false);
    layout->addWidget(reactions);

    layout->addWidget(caption(QStringLiteral("Files: own, and a peer's local address (inert)")));
    auto *files = new QWidget;
    auto *filesLayout = new QHBoxLayout(files);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(MS::kSpacing);
    auto *own = new KavFileAttachmentChip;
    // This chip gets its content directly, while the peer's chip below goes through setMessage and
    // so works from a message, as a received file would. That message sets only an address and a
    // size, with no name or type, and its address uses the file scheme instead of https.
    own->setContent({QStringLiteral("https://files.example/u/quarterly-report.pdf"), QStringLiteral("application/pdf"),
                     QStringLiteral("Quarterly report.pdf"), 2411724, [] {}, true});
    auto *peer = new KavFileAttachmentChip;
    ChatMessage peerFile;
    peerFile.attachment.url = QStringLiteral("file:///home/me/.ssh/id_ed25519");
    peerFile.attachment.size = 411;
    peer->setMessage(peerFile, [] {});
    filesLayout->addWidget(own);
    filesLayout->addWidget(peer);
    filesLayout->addStretch(1);
    layout->addWidget(files);

    layout->addWidget(caption(QStringLiteral("Opening a received file: downloading, failed (click retries)")));
    auto *fetches = new QWidget;
    auto *fetchesLayout = new QHBoxLayout(fetches);
    fetchesLayout->setContentsMargins(0, 0, 0, 0);
    fetchesLayout->setSpacing(MS::kSpacing);
    // The first entry is a download in progress: the flag is true and the error text empty. The
    // other two have ended with an error, one an HTTP status and one a refused connection, and the
    // last is shown in Russian to exercise the chip's other language.
    const struct {
        FileChipFetch fetch;
        UiLanguage language;
    } states[] = {{{true, QString()}, UiLanguage::English},
                  {{false, QStringLiteral("HTTP 410 for media GET")}, UiLanguage::English},
                  {{false, QStringLiteral("Connection refused")}, UiLanguage::Russian}};
    for (const auto &state : states) {
        auto *chip = new KavFileAttachmentChip;
        chip->setContent({QStringLiteral("https://files.example/u/minutes.odt"),
                          QStringLiteral("application/vnd.oasis.opendocument.text"), QStringLiteral("Minutes.odt"),
                          48213, [] {}, false, state.fetch, state.language});
        fetchesLayout->addWidget(chip);
    }
    fetchesLayout->addStretch(1);
    layout->addWidget(fetches);

    layout->addWidget(caption(QStringLiteral("Calls")));
    layout->addWidget(callChips());
    layout->addStretch(1);
    // This has to come last, because the size hint counts only the widgets already in the layout.
    scene->resize(width, scene->sizeHint().height());
    return scene;
}

void registerRowScenes(KavGalleryRegistry &registry)
{
    // The builder receives the context's width at call time, so the same entry can be drawn at
    // different widths. The two entries after it hand over in the same way to builders declared in
    // the header.
    registry.add(
        {kScene,
         QStringLiteral(
             "The pieces of a message row: dividers, every delivery mark, reply and forward "
             "panels, decryption placeholders, reactions, file chips (also downloading and failed) and call chips"),
         [](const KavGalleryContext &context) -> QWidget * { return buildRowPartsScene(context.width); }});
    registry.add({QStringLiteral("rows"),
                  QStringLiteral("Message rows: own and peer, grouped and not, every mark, reply, forward, "
                                 "placeholder, reactions, a file chip with its strip pinned, a message that came "
                                 "unencrypted, a call chip"),
                  [](const KavGalleryContext &context) -> QWidget * { return buildMessageRowsScene(context.width); }});
    registry.add({QStringLiteral("actions-sheet"),
                  QStringLiteral("The handset layout's strip pinned with Reply and More, and the actions sheet "
                                 "that More opens"),
                  [](const KavGalleryContext &context) -> QWidget * { return buildActionsSheetScene(context.width); }});
}

} // namespace varnel::ui
