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

using M = KavRowPanelMetrics;

// The same words in every language.
const QString kForwardedTitle = QStringLiteral("Forwarded message");

KavTextStyle quoteStyle()
{
    return KavType::sansStyle({.size = M::kQuoteSize});
}

KavTextStyle forwardTitleStyle()
{
    return KavType::sansStyle({.size = M::kForwardTitleSize, .weight = KavWeight::semibold});
}

KavTextStyle forwardNameStyle()
{
    return KavType::sansStyle({.size = M::kForwardNameSize, .weight = KavWeight::semibold});
}

KavTextStyle forwardChatStyle()
{
    return KavType::sansStyle({.size = M::kForwardChatSize});
}

KavTextStyle placeholderStyle()
{
    return KavType::sansStyle({.size = M::kPlaceholderSize, .height = M::kPlaceholderLineHeight, .italic = true});
}

// Draws one line of `text` at `top`, elided to `width`.
void drawLine(QPainter &p, const KavTextStyle &style, const QColor &color, qreal left, qreal top, qreal width,
              const QString &text)
{
    p.setFont(style.font);
    p.setPen(color);
    const QString shown = QFontMetricsF(style.font).elidedText(text, Qt::ElideRight, qMax<qreal>(0, width));
    p.drawText(QRectF(left, top, qMax<qreal>(0, width), style.lineHeightPx()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace

std::optional<QString> replyTargetId(const ChatMessage &message)
{
    if (message.replyToStanzaId)
        return message.replyToStanzaId;
    return message.replyToLocalId;
}

const ChatMessage *findReferenced(const QList<ChatMessage> &window, const QString &id)
{
    for (const ChatMessage &candidate : window) {
        if (candidate.stanzaId == id || candidate.localId == id)
            return &candidate;
    }
    return nullptr;
}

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
    QString body = cutAtCodePoint(quoted->body, M::kQuoteMaxUnits);
    body.replace(QLatin1Char('\n'), QLatin1Char(' '));
    body.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return ReplyQuoteText{incomingSenderLabel(peerName, isGroupChat, *quoted), body};
}

bool bodyDuplicatesAttachmentUrl(const ChatMessage &message)
{
    const QString url = message.attachment.url.value_or(QString()).trimmed();
    return !url.isEmpty() && url == message.body.trimmed();
}

QString decryptPlaceholderIcon(const QString &decryptState)
{
    if (decryptState == u"pending")
        return QStringLiteral("hourglass");
    if (decryptState == u"failed")
        return QStringLiteral("shield-alert");
    return QStringLiteral("clock");
}

// Reply quote.

KavReplyQuote::KavReplyQuote(QWidget *parent) : QWidget(parent)
{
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
    const qreal text = qMax(M::kQuoteIcon + M::kQuoteIconGap + metrics.horizontalAdvance(quote_.label),
                            metrics.horizontalAdvance(quote_.body));
    return {int(std::ceil(M::kBarWidth + M::kQuoteGap + text)), minimumSizeHint().height()};
}

QSize KavReplyQuote::minimumSizeHint() const
{
    return {0, int(std::ceil(M::kQuoteAbove + 2 * quoteStyle().lineHeightPx() + M::kQuoteBelow))};
}

void KavReplyQuote::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavTextStyle style = quoteStyle();
    const qreal line = style.lineHeightPx();
    const qreal top = M::kQuoteAbove;
    p.fillRect(QRectF(0, top, M::kBarWidth, 2 * line), c.accent);
    const qreal left = M::kBarWidth + M::kQuoteGap;
    const QRectF icon(left, top + (line - M::kQuoteIcon) / 2, M::kQuoteIcon, M::kQuoteIcon);
    KavIcons::instance().paint(p, icon, QStringLiteral("corner-up-left"), c.textSecondary);
    const qreal labelLeft = icon.right() + M::kQuoteIconGap;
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

void KavForwardPanel::setOrigin(const ChatMessage &message, bool isGroupChat)
{
    name_ = message.forwardFromName.value_or(QString());
    chat_.reset();
    if (!name_.isEmpty() && shouldShowForwardFromChat(message.forwardFromChat, message.forwardFromName, isGroupChat))
        chat_ = message.forwardFromChat;
    updateGeometry();
    layoutContent();
    update();
}

void KavForwardPanel::setContent(const QList<QWidget *> &content)
{
    for (const QPointer<QWidget> &old : std::as_const(content_)) {
        if (old && !content.contains(old.data()))
            old->deleteLater();
    }
    content_.clear();
    for (QWidget *widget : content) {
        widget->setParent(this);
        widget->show();
        content_.append(widget);
    }
    updateGeometry();
    layoutContent();
}

QList<QWidget *> KavForwardPanel::content() const
{
    QList<QWidget *> widgets;
    for (const QPointer<QWidget> &widget : content_) {
        if (widget)
            widgets.append(widget);
    }
    return widgets;
}

qreal KavForwardPanel::headerHeight() const
{
    qreal height = forwardTitleStyle().lineHeightPx() + M::kForwardNameGap + forwardNameStyle().lineHeightPx();
    if (chat_)
        height += M::kForwardChatGap + forwardChatStyle().lineHeightPx();
    return height;
}

int KavForwardPanel::contentTop() const
{
    return int(std::ceil(M::kForwardPadV + headerHeight() + M::kForwardContentGap));
}

int KavForwardPanel::heightForWidth(int width) const
{
    const int inner = int(width - M::kBarWidth - 2 * M::kForwardPadH);
    qreal height = M::kForwardPadV + headerHeight();
    const QList<QWidget *> widgets = content();
    if (!widgets.isEmpty()) {
        height += M::kForwardContentGap;
        for (int i = 0; i < widgets.size(); ++i) {
            QWidget *widget = widgets[i];
            height += widget->hasHeightForWidth() ? widget->heightForWidth(inner) : widget->sizeHint().height();
            if (i > 0)
                height += M::kForwardContentSpacing;
        }
    }
    return int(std::ceil(height + M::kForwardPadV + M::kForwardBelow));
}

QSize KavForwardPanel::sizeHint() const
{
    qreal width = qMax(QFontMetricsF(forwardTitleStyle().font).horizontalAdvance(kForwardedTitle) + M::kForwardIcon +
                           M::kForwardIconGap,
                       QFontMetricsF(forwardNameStyle().font).horizontalAdvance(name_));
    if (chat_)
        width = qMax(width, QFontMetricsF(forwardChatStyle().font).horizontalAdvance(*chat_));
    for (QWidget *widget : content())
        width = qMax<qreal>(width, widget->sizeHint().width());
    const int total = int(std::ceil(width + M::kBarWidth + 2 * M::kForwardPadH));
    return {total, heightForWidth(total)};
}

void KavForwardPanel::resizeEvent(QResizeEvent *)
{
    layoutContent();
}

void KavForwardPanel::layoutContent()
{
    const int left = int(M::kBarWidth + M::kForwardPadH);
    const int inner = qMax(0, int(width() - left - M::kForwardPadH));
    int top = contentTop();
    for (QWidget *widget : content()) {
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(inner) : widget->sizeHint().height();
        widget->setGeometry(left, top, inner, height);
        top += height + int(M::kForwardContentSpacing);
    }
}

void KavForwardPanel::paintEvent(QPaintEvent *)
{
    if (!hasOrigin())
        return;
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, width(), height() - M::kForwardBelow);
    // Square on the bar's side, rounded on the other.
    QPainterPath shape;
    shape.moveTo(box.topLeft());
    shape.lineTo(box.right() - M::kForwardRadius, box.top());
    shape.quadTo(box.topRight(), QPointF(box.right(), box.top() + M::kForwardRadius));
    shape.lineTo(box.right(), box.bottom() - M::kForwardRadius);
    shape.quadTo(box.bottomRight(), QPointF(box.right() - M::kForwardRadius, box.bottom()));
    shape.lineTo(box.bottomLeft());
    shape.closeSubpath();
    p.fillPath(shape, KavColors::composite(KavColors::withOpacity(c.accent, M::kForwardTint), c.bgPanel));
    p.fillRect(QRectF(0, 0, M::kBarWidth, box.height()), c.accent);

    const qreal left = M::kBarWidth + M::kForwardPadH;
    const qreal inner = width() - left - M::kForwardPadH;
    qreal top = M::kForwardPadV;
    const KavTextStyle title = forwardTitleStyle();
    const QRectF icon(left, top + (title.lineHeightPx() - M::kForwardIcon) / 2, M::kForwardIcon, M::kForwardIcon);
    KavIcons::instance().paint(p, icon, QStringLiteral("forward"), c.accent);
    const qreal titleLeft = icon.right() + M::kForwardIconGap;
    drawLine(p, title, c.accent, titleLeft, top, inner - (titleLeft - left), kForwardedTitle);
    top += title.lineHeightPx() + M::kForwardNameGap;
    const KavTextStyle name = forwardNameStyle();
    drawLine(p, name, c.text, left, top, inner, name_);
    top += name.lineHeightPx();
    if (chat_)
        drawLine(p, forwardChatStyle(), c.textMuted, left, top + M::kForwardChatGap, inner, *chat_);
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
    text_ = decryptPlaceholderText(language, decryptState).value_or(QString());
    icon_ = decryptPlaceholderIcon(decryptState);
    updateGeometry();
    update();
}

int KavDecryptPlaceholder::heightForWidth(int width) const
{
    const KavTextStyle style = placeholderStyle();
    const qreal textWidth = qMax<qreal>(1, width - M::kPlaceholderIcon - M::kPlaceholderGap);
    const QRectF bounds = QFontMetricsF(style.font).boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::TextWordWrap, text_);
    const qreal lines = qMax<qreal>(1, std::round(bounds.height() / QFontMetricsF(style.font).lineSpacing()));
    return int(std::ceil(qMax(lines * style.lineHeightPx(), M::kPlaceholderIconTop + M::kPlaceholderIcon)));
}

QSize KavDecryptPlaceholder::sizeHint() const
{
    const qreal width =
        M::kPlaceholderIcon + M::kPlaceholderGap + QFontMetricsF(placeholderStyle().font).horizontalAdvance(text_) + 1;
    return {int(std::ceil(width)), heightForWidth(int(std::ceil(width)))};
}

void KavDecryptPlaceholder::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    KavIcons::instance().paint(p, QRectF(0, M::kPlaceholderIconTop, M::kPlaceholderIcon, M::kPlaceholderIcon), icon_,
                               c.textMuted);
    const KavTextStyle style = placeholderStyle();
    p.setFont(style.font);
    p.setPen(c.textMuted);
    const qreal left = M::kPlaceholderIcon + M::kPlaceholderGap;
    p.drawText(QRectF(left, 0, width() - left, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

} // namespace varnel::ui
