#include "varnel/ui/notifications/notification_card.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>

namespace varnel::ui {

using M = NotificationCardMetrics;

NotificationCardColors NotificationCardColors::light()
{
    return {QColor(0xEC, 0xF6, 0xF4), QColor(0xA8, 0xD0, 0xD0), QColor(0xE2, 0xF2, 0xEA),
            QColor(0x1A, 0x1A, 0x1A), QColor(0x3D, 0x66, 0x60), QColor(0xF4, 0xFF, 0xD8),
            QColor(0x58, 0x88, 0x08), QColor(0xFF, 0xFF, 0xFF), QColor(0x0A, 0x2A, 0x20, 70)};
}

NotificationCardColors NotificationCardColors::dark()
{
    return {QColor(0x1A, 0x1A, 0x1A), QColor(0xFF, 0xFF, 0xFF, 0x1A), QColor(0x1E, 0x1E, 0x1E),
            QColor(0xFF, 0xFF, 0xFF), QColor(0xA0, 0xA0, 0xA0),       QColor(0x5A, 0xFF, 0x3A),
            QColor(0x28, 0xCC, 0x0A), QColor(0xFF, 0xFF, 0xFF),       QColor(0, 0, 0, 160)};
}

namespace {

QFont pixelFont(int px, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// A shadow that fades outwards: rounded outlines of falling strength, a little lower than the card.
void paintShadow(QPainter &p, const QRectF &card, qreal radius, const QColor &shadow)
{
    p.setPen(Qt::NoPen);
    for (int step = M::kShadow; step >= 1; --step) {
        QColor c = shadow;
        const qreal t = 1.0 - qreal(step) / (M::kShadow + 1);
        c.setAlphaF(shadow.alphaF() * t * t / 3.0);
        p.setBrush(c);
        const qreal grow = step * 0.8;
        p.drawRoundedRect(card.adjusted(-grow, -grow + 2, grow, grow + 2), radius + grow, radius + grow);
    }
}

} // namespace

QString avatarLetter(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    return trimmed.left(end > 0 ? end : trimmed.size()).toUpper();
}

// ---- card ---------------------------------------------------------------------------------------

NotificationCard::NotificationCard(QWidget *parent)
    : QWidget(parent), titleFont_(pixelFont(M::kTitlePx, QFont::Bold)), bodyFont_(pixelFont(M::kBodyPx, QFont::Normal)),
      letterFont_(pixelFont(M::kLetterPx, QFont::DemiBold))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

void NotificationCard::setContent(const QString &key, const QString &title, const QString &body)
{
    if (key == key_ && title == title_ && body == body_)
        return;
    key_ = key;
    title_ = title;
    body_ = body;
    setAccessibleName(title);
    setAccessibleDescription(body);
    resize(sizeHint());
    update();
}

void NotificationCard::setDark(bool dark)
{
    colors_ = dark ? NotificationCardColors::dark() : NotificationCardColors::light();
    update();
}

void NotificationCard::setAppearance(qreal appearance)
{
    appearance = std::clamp(appearance, 0.0, 1.0);
    if (qFuzzyCompare(appearance_, appearance))
        return;
    appearance_ = appearance;
    update();
}

QRect NotificationCard::cardRect() const
{
    return QRect(M::kShadow, M::kShadow, M::kWidth, cardHeight());
}

QRect NotificationCard::closeRect() const
{
    const QRect card = cardRect();
    return QRect(card.right() + 1 - M::kCloseInset - M::kClose, card.top() + M::kCloseInset, M::kClose, M::kClose);
}

QStringList NotificationCard::bodyLines(int width) const
{
    // Two lines at most; the second takes the rest of the text and ends in an ellipsis when cut.
    QStringList lines;
    const QString text = QString(body_).replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, bodyFont_);
    layout.beginLayout();
    for (int i = 0; i < M::kBodyLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (i == M::kBodyLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetrics(bodyFont_).elidedText(rest, Qt::ElideRight, width));
        } else {
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        }
    }
    layout.endLayout();
    return lines;
}

int NotificationCard::cardHeight() const
{
    const int textWidth = M::kWidth - 2 * M::kPadding - M::kAvatar - 2 * M::kGap - M::kClose;
    const int lineHeight = int(std::ceil(M::kBodyPx * M::kBodyLineHeight));
    const int lines = body_.isEmpty() ? 0 : int(bodyLines(textWidth).size());
    const int text = QFontMetrics(titleFont_).height() + (lines > 0 ? M::kTextGap + lines * lineHeight : 0);
    return 2 * M::kPadding + std::max(M::kAvatar, text);
}

QSize NotificationCard::sizeHint() const
{
    return QSize(M::kWidth + 2 * M::kShadow, cardHeight() + 2 * M::kShadow);
}

void NotificationCard::paintEvent(QPaintEvent *)
{
    if (appearance_ <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(appearance_);
    const QRectF card = cardRect();

    paintShadow(p, card, M::kRadius, colors_.shadow);
    p.setPen(QPen(colors_.cardBorder, 1));
    p.setBrush(colors_.cardBottom);
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), M::kRadius, M::kRadius);

    // Avatar.
    const QRectF avatar(card.left() + M::kPadding, card.top() + M::kPadding, M::kAvatar, M::kAvatar);
    QLinearGradient gradient(avatar.topLeft(), avatar.bottomRight());
    gradient.setColorAt(0, colors_.gradTop);
    gradient.setColorAt(1, colors_.gradBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(avatar);
    p.setFont(letterFont_);
    p.setPen(colors_.avatarText);
    p.drawText(avatar, Qt::AlignCenter, avatarLetter(title_));

    // Name and message.
    const int textLeft = int(avatar.right()) + M::kGap;
    const int textWidth = M::kWidth - 2 * M::kPadding - M::kAvatar - 2 * M::kGap - M::kClose;
    const QFontMetrics titleMetrics(titleFont_);
    p.setFont(titleFont_);
    p.setPen(colors_.text);
    const int titleTop = int(card.top()) + M::kPadding;
    p.drawText(QRect(textLeft, titleTop, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(title_.simplified(), Qt::ElideRight, textWidth));
    p.setFont(bodyFont_);
    p.setPen(colors_.textSecondary);
    const int lineHeight = int(std::ceil(M::kBodyPx * M::kBodyLineHeight));
    int y = titleTop + titleMetrics.height() + M::kTextGap;
    for (const QString &line : bodyLines(textWidth)) {
        p.drawText(QRect(textLeft, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }

    // Close button: a drawn cross, on a round highlight while hovered.
    const QRectF close = closeRect();
    if (closeHovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors_.pressedBg);
        p.drawEllipse(close);
    }
    const QPointF c = close.center();
    const qreal h = M::kCloseCross / 2.0;
    p.setPen(QPen(colors_.textSecondary, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
    p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
}

void NotificationCard::setCloseHovered(bool hovered)
{
    if (hovered == closeHovered_)
        return;
    closeHovered_ = hovered;
    update(closeRect());
}

void NotificationCard::mouseMoveEvent(QMouseEvent *event)
{
    setCloseHovered(closeRect().contains(event->position().toPoint()));
}

void NotificationCard::leaveEvent(QEvent *)
{
    setCloseHovered(false);
}

void NotificationCard::mousePressEvent(QMouseEvent *event)
{
    pressedOnClose_ = closeRect().contains(event->position().toPoint());
    event->accept();
}

void NotificationCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    if (closeRect().contains(at)) {
        if (pressedOnClose_)
            emit closeClicked();
        return;
    }
    if (cardRect().contains(at) && !pressedOnClose_)
        emit tapped();
}

// ---- chip ---------------------------------------------------------------------------------------

HideAllChip::HideAllChip(QWidget *parent) : QWidget(parent), font_(pixelFont(M::kChipPx, QFont::DemiBold))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
}

void HideAllChip::setText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    setAccessibleName(text);
    resize(sizeHint());
    update();
}

void HideAllChip::setDark(bool dark)
{
    colors_ = dark ? NotificationCardColors::dark() : NotificationCardColors::light();
    update();
}

QSize HideAllChip::sizeHint() const
{
    return QSize(QFontMetrics(font_).horizontalAdvance(text_) + 2 * M::kChipPadding, M::kChipHeight);
}

void HideAllChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(colors_.cardBorder, 1));
    p.setBrush(hovered_ ? colors_.pressedBg : colors_.cardBottom);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setFont(font_);
    p.setPen(colors_.textSecondary);
    p.drawText(rect(), Qt::AlignCenter, text_);
}

void HideAllChip::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void HideAllChip::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

void HideAllChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace varnel::ui
