/*
 * Turns message data into the extra pieces of a message row: the quote of a replied-to message,
 * the frame around forwarded content and the line shown for a body that is not decrypted. Free
 * functions look up and shape the text; the widgets keep the strings they are given, ask for a new
 * size and repaint. Measuring and painting are separate code over the same style functions and PM
 * constants, so a step changed in one needs the same change in the other. The forward panel also
 * parents and places the child widgets handed to it.
 */
#include "varnel/ui/row/kav_row_panels.h"

#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/message/text_cut.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace varnel::ui {

namespace {

using PM = KavRowPanelMetrics;

// The same words in every language.
const QString kForwardedTitle = QStringLiteral("Forwarded message");

KavTextStyle quoteStyle()
{
    return KavType::sansStyle({.size = PM::kQuoteSize});
}

KavTextStyle forwardTitleStyle()
{
    return KavType::sansStyle({.size = PM::kForwardTitleSize, .weight = KavWeight::semibold});
}

KavTextStyle forwardNameStyle()
{
    return KavType::sansStyle({.size = PM::kForwardNameSize, .weight = KavWeight::semibold});
}

KavTextStyle forwardChatStyle()
{
    return KavType::sansStyle({.size = PM::kForwardChatSize});
}

KavTextStyle placeholderStyle()
{
    return KavType::sansStyle({.size = PM::kPlaceholderSize, .height = PM::kPlaceholderLineHeight, .italic = true});
}

// Draws one line of `text` at `top`, elided to `width`.
void drawLine(QPainter &p, const KavTextStyle &style, const QColor &color, qreal left, qreal top, qreal width,
              const QString &text)
{
    p.setFont(style.font);
    p.setPen(color);
    // A narrow widget can leave a negative width once the insets are taken off; it counts as 0
    // here and in the rectangle below.
    const QString shown = QFontMetricsF(style.font).elidedText(text, Qt::ElideRight, qMax<qreal>(0, width));
    p.drawText(QRectF(left, top, qMax<qreal>(0, width), style.lineHeightPx()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace

// The stanza id wins whenever it is set, and the local id is the fallback. Without either the
// result is empty and the message counts as no reply.
std::optional<QString> replyTargetId(const ChatMessage &message)
{
    if (message.replyToStanzaId)
        return message.replyToStanzaId;
    return message.replyToLocalId;
}

// The id may be of either kind, as replyTargetId() returns both, so each candidate is tested for
// both and the first match wins. The pointer leads into `window` and holds only while that list
// lives unchanged.
const ChatMessage *findReferenced(const QList<ChatMessage> &window, const QString &id)
{
    for (const ChatMessage &candidate : window) {
        if (candidate.stanzaId == id || candidate.localId == id)
            return &candidate;
    }
    return nullptr;
}

// Gives no quote when the message is retracted, refers to nothing, or refers to a message that is
// retracted or not in `window`.
std::optional<ReplyQuoteText> replyQuoteFor(const ChatMessage &message, const QList<ChatMessage> &window,
                                            const QString &peerName, bool isGroupChat)
{
    if (message.isRetracted)
        return std::nullopt;
    const std::optional<QString> id = replyTargetId(message);
    if (!id)
        return std::nullopt;
    const ChatMessage *quoted = findReferenced(window, *id);
    if (!quoted || quoted->isRetracted)
        return std::nullopt;
    QString body = cutAtCodePoint(quoted->body, PM::kQuoteMaxUnits);
    // The quote paints its body on one line, so line breaks become spaces. Each character is
    // replaced by itself: "a\r\nb" ends up with two spaces.
    body.replace(QLatin1Char('\n'), QLatin1Char(' '));
    body.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return ReplyQuoteText{incomingSenderLabel(peerName, isGroupChat, *quoted), body};
}

bool bodyDuplicatesAttachmentUrl(const ChatMessage &message)
{
    const QString url = message.attachment.url.value_or(QString()).trimmed();
    // Without the empty test, a message with neither URL nor body would count as a duplicate,
    // since two empty strings are equal.
    return !url.isEmpty() && url == message.body.trimmed();
}

QString decryptPlaceholderIcon(const QString &decryptState)
{
    if (decryptState == u"pending")
        return QStringLiteral("hourglass");
    if (decryptState == u"failed")
        return QStringLiteral("shield-alert");
    // Any state other than the two above, an empty one included, gets the clock.
    return QStringLiteral("clock");
}

// Reply quote.

KavReplyQuote::KavReplyQuote(QWidget *parent) : QWidget(parent)
{
    // The height is fixed because the quote takes two lines at any width; text that does not fit
    // is elided, not wrapped.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

void KavReplyQuote::setQuote(const ReplyQuoteText &quote)
{
    quote_ = quote;
    updateGeometry();
    update();
}

QSize KavReplyQuote::sizeHint() const
{
    const QFontMetricsF metrics(quoteStyle().font);
    // The icon shares the first line with the label, so its 12 + 4 px count there and not for the
    // body. A 60 px label and a 70 px body give max(76, 70) = 76, and 86 with the bar and its gap.
    const qreal text = qMax(PM::kQuoteIcon + PM::kQuoteIconGap + metrics.horizontalAdvance(quote_.label),
                            metrics.horizontalAdvance(quote_.body));
    return {int(std::ceil(PM::kBarWidth + PM::kQuoteGap + text)), minimumSizeHint().height()};
}

QSize KavReplyQuote::minimumSizeHint() const
{
    // A minimum width of 0 lets the row shrink the quote as far as it must.
    return {0, int(std::ceil(PM::kQuoteAbove + 2 * quoteStyle().lineHeightPx() + PM::kQuoteBelow))};
}

void KavReplyQuote::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavTextStyle style = quoteStyle();
    const qreal line = style.lineHeightPx();
    const qreal top = PM::kQuoteAbove;
    p.fillRect(QRectF(0, top, PM::kBarWidth, 2 * line), c.accent);
    const qreal left = PM::kBarWidth + PM::kQuoteGap;
    // Centred on the first line; the body below starts at the same left edge, under the icon.
    const QRectF icon(left, top + (line - PM::kQuoteIcon) / 2, PM::kQuoteIcon, PM::kQuoteIcon);
    KavIcons::instance().paint(p, icon, QStringLiteral("corner-up-left"), c.textSecondary);
    const qreal labelLeft = icon.right() + PM::kQuoteIconGap;
    drawLine(p, style, c.textSecondary, labelLeft, top, width() - labelLeft, quote_.label);
    drawLine(p, style, c.textSecondary, left, top + line, width() - left, quote_.body);
}

// Forward panel.

KavForwardPanel::KavForwardPanel(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    kavRepaintOnThemeChange(this);
}

// The origin chat is kept only along with a name. Without one, the panel has no chat line.
void KavForwardPanel::setOrigin(const ChatMessage &message, bool isGroupChat)
{
    name_ = message.forwardFromName.value_or(QString());
    chat_.reset();
    if (!name_.isEmpty() && shouldShowForwardFromChat(message.forwardFromChat, message.forwardFromName, isGroupChat))
        chat_ = message.forwardFromChat;
    updateGeometry();
    // Adding or dropping the chat line moves contentTop(), and no resize event comes if the panel
    // keeps its size, so the children are placed again here.
    layoutContent();
    update();
}

// Replaces the children and takes them over by parenting them. A widget that is also in the new
// list is kept; the others are deleted. Entries must not be null.
void KavForwardPanel::setContent(const QList<QWidget *> &content)
{
    for (const QPointer<QWidget> &old : std::as_const(content_)) {
        // The QPointer is null if the widget was destroyed elsewhere. Deletion waits for the event
        // loop, so a widget whose own handler led here is not destroyed in the middle of its call.
        if (old && !content.contains(old.data()))
            old->deleteLater();
    }
    content_.clear();
    for (QWidget *widget : content) {
        widget->setParent(this);
        // setParent() hides a widget when it moves it, so it has to be shown again.
        widget->show();
        content_.append(widget);
    }
    updateGeometry();
    layoutContent();
}

// Leaves out widgets that were destroyed since setContent(), so layout and measuring meet live
// ones only.
QList<QWidget *> KavForwardPanel::content() const
{
    QList<QWidget *> widgets;
    for (const QPointer<QWidget> &widget : content_) {
        if (widget)
            widgets.append(widget);
    }
    return widgets;
}

// Adds up the lines just as paintEvent() steps through them. With line heights of 16, 18 and 16
// this is 16 + 3 + 18 = 37, or 37 + 1 + 16 = 54 with the chat.
qreal KavForwardPanel::headerHeight() const
{
    qreal height = forwardTitleStyle().lineHeightPx() + PM::kForwardNameGap + forwardNameStyle().lineHeightPx();
    if (chat_)
        height += PM::kForwardChatGap + forwardChatStyle().lineHeightPx();
    return height;
}

int KavForwardPanel::contentTop() const
{
    return int(std::ceil(PM::kForwardPadV + headerHeight() + PM::kForwardContentGap));
}

// Has to agree with layoutContent() on the inner width and the gaps, or the last child is cut off.
// With a 37 px header and children of 40 and 60 px the height is 8 + 37 + 6 + 40 + 4 + 60 + 8 + 8
// = 171.
int KavForwardPanel::heightForWidth(int width) const
{
    const int inner = int(width - PM::kBarWidth - 2 * PM::kForwardPadH);
    qreal height = PM::kForwardPadV + headerHeight();
    const QList<QWidget *> widgets = content();
    if (!widgets.isEmpty()) {
        height += PM::kForwardContentGap;
        for (int i = 0; i < widgets.size(); ++i) {
            QWidget *widget = widgets[i];
            height += widget->hasHeightForWidth() ? widget->heightForWidth(inner) : widget->sizeHint().height();
            if (i > 0)
                height += PM::kForwardContentSpacing;
        }
    }
    return int(std::ceil(height + PM::kForwardPadV + PM::kForwardBelow));
}

// The widest of the title with its icon, the name, the chat and the children sets the width; the
// height is then the one that belongs to that width.
QSize KavForwardPanel::sizeHint() const
{
    qreal width = qMax(QFontMetricsF(forwardTitleStyle().font).horizontalAdvance(kForwardedTitle) + PM::kForwardIcon +
                           PM::kForwardIconGap,
                       QFontMetricsF(forwardNameStyle().font).horizontalAdvance(name_));
    if (chat_)
        width = qMax(width, QFontMetricsF(forwardChatStyle().font).horizontalAdvance(*chat_));
    for (QWidget *widget : content())
        width = qMax<qreal>(width, widget->sizeHint().width());
    const int total = int(std::ceil(width + PM::kBarWidth + 2 * PM::kForwardPadH));
    return {total, heightForWidth(total)};
}

void KavForwardPanel::resizeEvent(QResizeEvent *)
{
    layoutContent();
}

void KavForwardPanel::layoutContent()
{
    const int left = int(PM::kBarWidth + PM::kForwardPadH);
    // Kept at 0 or more, as a very narrow panel would otherwise give the children a negative
    // width.
    const int inner = qMax(0, int(width() - left - PM::kForwardPadH));
    int top = contentTop();
    for (QWidget *widget : content()) {
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(inner) : widget->sizeHint().height();
        widget->setGeometry(left, top, inner, height);
        top += height + int(PM::kForwardContentSpacing);
    }
}

void KavForwardPanel::paintEvent(QPaintEvent *)
{
    if (!hasOrigin())
        return;
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves out the margin at the bottom, which heightForWidth() has counted in.
    const QRectF box(0, 0, width(), height() - PM::kForwardBelow);
    // Square on the bar's side, rounded on the other.
    QPainterPath shape;
    shape.moveTo(box.topLeft());
    shape.lineTo(box.right() - PM::kForwardRadius, box.top());
    shape.quadTo(box.topRight(), QPointF(box.right(), box.top() + PM::kForwardRadius));
    shape.lineTo(box.right(), box.bottom() - PM::kForwardRadius);
    shape.quadTo(box.bottomRight(), QPointF(box.right() - PM::kForwardRadius, box.bottom()));
    shape.lineTo(box.bottomLeft());
    shape.closeSubpath();
    p.fillPath(shape, KavColors::composite(KavColors::withOpacity(c.accent, PM::kForwardTint), c.bgPanel));
    p.fillRect(QRectF(0, 0, PM::kBarWidth, box.height()), c.accent);

    const qreal left = PM::kBarWidth + PM::kForwardPadH;
    const qreal inner = width() - left - PM::kForwardPadH;
    qreal top = PM::kForwardPadV;
    const KavTextStyle title = forwardTitleStyle();
    const QRectF icon(left, top + (title.lineHeightPx() - PM::kForwardIcon) / 2, PM::kForwardIcon, PM::kForwardIcon);
    KavIcons::instance().paint(p, icon, QStringLiteral("forward"), c.accent);
    const qreal titleLeft = icon.right() + PM::kForwardIconGap;
    // The icon and its gap take 12 + 5 = 17 px off the title's share, so all lines end at the same
    // right edge.
    drawLine(p, title, c.accent, titleLeft, top, inner - (titleLeft - left), kForwardedTitle);
    top += title.lineHeightPx() + PM::kForwardNameGap;
    const KavTextStyle name = forwardNameStyle();
    drawLine(p, name, c.text, left, top, inner, name_);
    top += name.lineHeightPx();
    if (chat_)
        drawLine(p, forwardChatStyle(), c.textMuted, left, top + PM::kForwardChatGap, inner, *chat_);
}

// Decryption placeholder.

KavDecryptPlaceholder::KavDecryptPlaceholder(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    kavRepaintOnThemeChange(this);
}

void KavDecryptPlaceholder::setState(UiLanguage language, const QString &decryptState)
{
    // A state without a text leaves the line empty, but an icon is still chosen.
    text_ = decryptPlaceholderText(language, decryptState).value_or(QString());
    icon_ = decryptPlaceholderIcon(decryptState);
    updateGeometry();
    update();
}

int KavDecryptPlaceholder::heightForWidth(int width) const
{
    const KavTextStyle style = placeholderStyle();
    // At least 1 px, so that the text is still measured when the icon takes up the whole width.
    const qreal textWidth = qMax<qreal>(1, width - PM::kPlaceholderIcon - PM::kPlaceholderGap);
    const QRectF bounds = QFontMetricsF(style.font).boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::TextWordWrap, text_);
    // Recovers the number of wrapped lines, to multiply it by the style's own line height. Bounds
    // 31 px high at a spacing of 16 give 1.94, rounded to 2 lines. Empty text still counts as one
    // line.
    const qreal lines = qMax<qreal>(1, std::round(bounds.height() / QFontMetricsF(style.font).lineSpacing()));
    return int(std::ceil(qMax(lines * style.lineHeightPx(), PM::kPlaceholderIconTop + PM::kPlaceholderIcon)));
}

QSize KavDecryptPlaceholder::sizeHint() const
{
    // The extra pixel keeps rounding from wrapping the last word when the widget gets exactly this
    // width.
    const qreal width = PM::kPlaceholderIcon + PM::kPlaceholderGap +
                        QFontMetricsF(placeholderStyle().font).horizontalAdvance(text_) + 1;
    return {int(std::ceil(width)), heightForWidth(int(std::ceil(width)))};
}

void KavDecryptPlaceholder::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    KavIcons::instance().paint(p, QRectF(0, PM::kPlaceholderIconTop, PM::kPlaceholderIcon, PM::kPlaceholderIcon), icon_,
                               c.textMuted);
    const KavTextStyle style = placeholderStyle();
    p.setFont(style.font);
    p.setPen(c.textMuted);
    const qreal left = PM::kPlaceholderIcon + PM::kPlaceholderGap;
    // Wraps at the same width that heightForWidth() measured with, so the line count matches the
    // height.
    p.drawText(QRectF(left, 0, width() - left, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

} // namespace varnel::ui
