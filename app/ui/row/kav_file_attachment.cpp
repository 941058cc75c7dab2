/*
 * Draws the card for an attached file and decides whether a click on it does anything. setContent
 * stores the content and derives the name, type and details texts from it; setMessage fills that
 * content from a chat message and drops the callback when chipMayOpen says no. An empty callback
 * is what makes a chip inert, and the cursor, the hit test, the right-hand glyph and the
 * accessible role follow from it. setFetch swaps the fetch state alone, and detailsShown picks the
 * line that the size hint and the painting share.
 */
#include "varnel/ui/row/kav_file_attachment.h"

#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/row_texts.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace varnel::ui {

namespace {

using FM = KavFileChipMetrics;

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;

const QString kFileGlyph = QStringLiteral("file-text");
const QString kDownloadGlyph = QStringLiteral("download");
const QString kRetryGlyph = QStringLiteral("refresh-cw");
const QString kDetailsJoin = QStringLiteral(" · ");

KavTextStyle nameStyle()
{
    return KavType::sansStyle({.size = FM::kNameSize, .weight = FM::kNameWeight});
}

KavTextStyle detailsStyle()
{
    return KavType::sansStyle({.size = FM::kDetailsSize});
}

// Gives the whole text when the separator is absent, and an empty one when the text ends with it.
QString lastSegment(const QString &text, QChar separator)
{
    const qsizetype at = text.lastIndexOf(separator);
    return at < 0 ? text : text.mid(at + 1);
}

} // namespace

// 1023 gives "1023 B" and 1536 gives "1.5 KB". 1048575 is still below kMiB, so rounding to one
// decimal shows it as "1024.0 KB"; 5120 MiB stays in the top unit as "5120.0 MB".
QString humanFileSize(std::optional<qint64> bytes)
{
    const qint64 n = bytes.value_or(0);
    if (n < kKiB)
        return QString::number(n) + QStringLiteral(" B");
    if (n >= kMiB)
        return QString::number(double(n) / kMiB, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(n) / kKiB, 'f', 1) + QStringLiteral(" KB");
}

// A missing or empty name falls back to the last segment of the address without its query:
// "files/report.PDF?v=2" gives "report.PDF". The type is the part of the MIME type after the
// slash, or else the name's ending in lower case, here "pdf"; a name with no dot is taken whole.
FileChipText FileChipText::of(const QString &url, const std::optional<QString> &mime,
                              const std::optional<QString> &name, std::optional<qint64> size)
{
    FileChipText text;
    if (name && !name->isEmpty()) {
        text.name = *name;
    } else {
        const QString segment = lastSegment(url, QLatin1Char('/'));
        const qsizetype query = segment.indexOf(QLatin1Char('?'));
        text.name = query < 0 ? segment : segment.left(query);
    }
    if (mime && !mime->isEmpty())
        text.type = lastSegment(*mime, QLatin1Char('/')).toLower();
    else
        text.type = lastSegment(text.name, QLatin1Char('.')).toLower();
    QStringList details;
    // An absent size is left out, while a known size of 0 shows as "0 B". With 1536 bytes and pdf
    // the line reads "1.5 KB · pdf".
    if (size)
        details << humanFileSize(size);
    if (!text.type.isEmpty())
        details << text.type;
    text.details = details.join(kDetailsJoin);
    return text;
}

bool chipMayOpen(const ChatAttachment &attachment)
{
    // Qualified: the message helpers' own isLocalMediaPath reads a path differently.
    return !varnel::isLocalMediaPath(attachment.url) || attachment.createdHere;
}

KavFileAttachmentChip::KavFileAttachmentChip(QWidget *parent) : KavPaintedButton(parent)
{
    // The keyboard reaches the file through its message, not chip by chip.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The test for a callback also covers a click made by code, which does not pass through
    // hitButton.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The callback may replace this chip's content; run a copy.
        if (const std::function<void()> tap = content_.onTap)
            tap();
    });
}

void KavFileAttachmentChip::setContent(Content content)
{
    content_ = std::move(content);
    text_ = FileChipText::of(content_.url, content_.mime, content_.name, content_.size);
    setCursor(content_.onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(text_.name);
    syncToolTip();
    // A press begun on the old content must not stay drawn on the new one.
    setDown(false);
    updateGeometry();
    update();
}

void KavFileAttachmentChip::setMessage(const ChatMessage &message, std::function<void()> onTap, FileChipFetch fetch,
                                       UiLanguage language)
{
    const ChatAttachment attachment = ChatAttachment::fromMessage(message);
    // The values go in by position, in the order of Content's fields, so a field added there must
    // be matched here.
    setContent({attachment.url, message.attachment.mime, message.attachment.name, message.attachment.size,
                chipMayOpen(attachment) ? std::move(onTap) : std::function<void()>(), message.isOutgoing,
                std::move(fetch), language});
}

void KavFileAttachmentChip::setFetch(const FileChipFetch &fetch)
{
    // An equal state spares the layout and the repaint. A changed one can change the details line
    // and with it the wished width, hence updateGeometry below.
    if (content_.fetch == fetch)
        return;
    content_.fetch = fetch;
    syncToolTip();
    updateGeometry();
    update();
}

void KavFileAttachmentChip::syncToolTip()
{
    // The name is peer text, and so may a failure's reason be: the tooltip shows them as they
    // stand, the whole reason where the details line cuts it.
    QString tip = text_.name.toHtmlEscaped();
    if (!content_.fetch.failure.isEmpty() && !content_.fetch.running)
        tip += QStringLiteral("<br>") + detailsShown().toHtmlEscaped();
    // The paragraph makes Qt read the tip as rich text, in which the escaped characters come out
    // as themselves; white-space:pre keeps runs of spaces and stops wrapping.
    setToolTip(QStringLiteral("<p style='white-space:pre'>%1</p>").arg(tip));
}

// A running fetch wins over an old failure, so a retry shows as running even if the failure text
// is still stored.
QString KavFileAttachmentChip::detailsShown() const
{
    if (content_.fetch.running)
        return row_text::kFetchingFile.in(content_.language);
    if (!content_.fetch.failure.isEmpty())
        return row_text::kCouldNotDownload.in(content_.language) + content_.fetch.failure;
    return text_.details;
}

QSize KavFileAttachmentChip::sizeHint() const
{
    const QFontMetricsF name(nameStyle().font);
    const QFontMetricsF details(detailsStyle().font);
    const qreal textWidth = std::max(name.horizontalAdvance(text_.name), details.horizontalAdvance(detailsShown()));
    // Padding, tile, gap, text, gap, glyph and padding, in the order paintEvent lays them out.
    // Text too long for the upper bound is elided there.
    const qreal width = 2 * FM::kPadH + FM::kTile + 2 * FM::kGap + textWidth + FM::kDownloadGlyph;
    return {int(std::ceil(std::clamp(width, FM::kMinWidth, FM::kMaxWidth))), minimumSizeHint().height()};
}

QSize KavFileAttachmentChip::minimumSizeHint() const
{
    const qreal column = nameStyle().lineHeightPx() + FM::kNameGap + detailsStyle().lineHeightPx();
    return {int(FM::kMinWidth), int(std::ceil(2 * FM::kPadV + std::max(FM::kTile, column)))};
}

void KavFileAttachmentChip::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor frame = content_.own ? c.mediaOutBorder : (kavIsDark() ? c.mediaInBorder : c.border);
    // Inset by half the border: a pen is centred on its path, and its outer half would otherwise
    // fall outside the widget.
    const QRectF card = QRectF(rect()).adjusted(FM::kBorder / 2, FM::kBorder / 2, -FM::kBorder / 2, -FM::kBorder / 2);
    QPainterPath shape;
    shape.addRoundedRect(card, FM::kRadius, FM::kRadius);
    p.fillPath(shape, c.bgElevated);
    if (isDown())
        p.fillPath(shape, c.hoverTint);
    p.setPen(QPen(frame, FM::kBorder));
    p.drawPath(shape);

    const QRectF tile(FM::kPadH, (height() - FM::kTile) / 2, FM::kTile, FM::kTile);
    p.setPen(Qt::NoPen);
    p.setBrush(c.bgSheet);
    p.drawRoundedRect(tile, FM::kTileRadius, FM::kTileRadius);
    const QRectF fileBox(tile.center() - QPointF(FM::kFileGlyph, FM::kFileGlyph) / 2,
                         QSizeF(FM::kFileGlyph, FM::kFileGlyph));
    KavIcons::instance().paint(p, fileBox, kFileGlyph, c.accent, FM::kFileStroke);

    // An inert chip offers nothing to fetch, so it shows no download glyph.
    const qreal downloadLeft = isInert() ? width() - FM::kPadH + FM::kGap : width() - FM::kPadH - FM::kDownloadGlyph;
    if (!isInert()) {
        const QRectF downloadBox(downloadLeft, (height() - FM::kDownloadGlyph) / 2, FM::kDownloadGlyph,
                                 FM::kDownloadGlyph);
        const bool failed = !content_.fetch.failure.isEmpty() && !content_.fetch.running;
        KavIcons::instance().paint(p, downloadBox, failed ? kRetryGlyph : kDownloadGlyph,
                                   failed ? c.danger : c.textSecondary);
    }

    const qreal textLeft = tile.right() + FM::kGap;
    // In an inert chip downloadLeft lies one gap beyond the right padding's edge, so taking the
    // gap off here lets the text run right up to the padding. The bound of 0 covers a card too
    // narrow for text.
    const qreal textWidth = std::max<qreal>(0, downloadLeft - FM::kGap - textLeft);
    const KavTextStyle nameText = nameStyle();
    const KavTextStyle detailsText = detailsStyle();
    const qreal column = nameText.lineHeightPx() + FM::kNameGap + detailsText.lineHeightPx();
    const qreal top = (height() - column) / 2;
    p.setFont(nameText.font);
    p.setPen(c.text);
    const QFontMetricsF nameMetrics(nameText.font);
    p.drawText(QRectF(textLeft, top, textWidth, nameText.lineHeightPx()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(text_.name, Qt::ElideRight, textWidth));
    p.setFont(detailsText.font);
    const bool failed = !content_.fetch.failure.isEmpty() && !content_.fetch.running;
    p.setPen(failed ? c.danger : c.textMuted);
    const QFontMetricsF detailsMetrics(detailsText.font);
    p.drawText(QRectF(textLeft, top + nameText.lineHeightPx() + FM::kNameGap, textWidth, detailsText.lineHeightPx()),
               Qt::AlignLeft | Qt::AlignVCenter, detailsMetrics.elidedText(detailsShown(), Qt::ElideRight, textWidth));
}

// QAbstractButton ignores a press that misses this test, and Qt then offers it to the parent
// widget.
bool KavFileAttachmentChip::hitButton(const QPoint &pos) const
{
    return content_.onTap && rect().contains(pos);
}

QAccessible::Role KavFileAttachmentChip::accessibleRole() const
{
    return isInert() ? QAccessible::StaticText : QAccessible::Button;
}

} // namespace varnel::ui
