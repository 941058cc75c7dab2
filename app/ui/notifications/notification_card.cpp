/*
 * Paints a notification card with avatar letter, name, message, counter and close button, and the
 * separate chip button. setContent() stores the content and resizes the card, whose height comes
 * from the same line breaking that paintEvent() uses, so measured and drawn text agree. The widget
 * is larger than the visible card by a margin for the shadow, and cardRect() and closeRect() give
 * the places for both painting and mouse hits. Clicks leave as signals; the card does not remove
 * itself.
 */
#include "varnel/ui/notifications/notification_card.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_emoji_text.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>

namespace varnel::ui {

using M = KavNotificationMetrics;

namespace {

constexpr auto kCloseIcon = "x";

QFont sansFont(int px, int weight)
{
    return KavType::sansStyle({.size = qreal(px), .weight = weight}).font;
}

int bodyLineHeight()
{
    // Rounded up to whole pixels, so lines set one below the other do not overlap.
    return int(std::ceil(KavType::sansStyle({.size = M::kBodyPx}).lineHeightPx()));
}

int textWidth()
{
    // What is left for text beside the paddings, the avatar, the close button and a gap on either
    // side of the text. Both cardHeight() and paintEvent() use it, as another width would break
    // the lines differently.
    return M::kWidth - 2 * M::kPadding - M::kAvatar - 2 * M::kGap - M::kClose;
}

// The card's drop shadow in the theme's shadow colour, a little lower than the card.
KavShadow cardShadow()
{
    return {KavThemeController::instance().theme().shadow(), QPointF(0, M::kShadowOffset), M::kShadowBlur, 0};
}

} // namespace

QString avatarLetter(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    // Works by grapheme, so an emoji made of several code units or a letter with a combining mark
    // stays whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    // If no boundary is found the result is not positive, and the whole title is used.
    return trimmed.left(end > 0 ? end : trimmed.size()).toUpper();
}

// ---- card ---------------------------------------------------------------------------------------

KavNotificationCard::KavNotificationCard(QWidget *parent)
    : QWidget(parent), titleFont_(sansFont(M::kTitlePx, KavWeight::bold)),
      countFont_(sansFont(M::kCountPx, KavWeight::semibold)), bodyFont_(sansFont(M::kBodyPx, KavWeight::regular)),
      letterFont_(sansFont(M::kLetterPx, KavWeight::semibold))
{
    // Lets what lies behind show through around the rounded card and under its shadow.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    kavRepaintOnThemeChange(this);
}

void KavNotificationCard::setContent(const QString &key, const QString &title, const QString &body, int count)
{
    // Counts below one are treated as one, before the comparison, so 0 and 1 are the same content.
    count = std::max(count, 1);
    if (key == key_ && title == title_ && body == body_ && count == count_)
        return;
    key_ = key;
    title_ = title;
    body_ = body;
    count_ = count;
    setAccessibleName(count > 1 ? QStringLiteral("%1 (%2)").arg(title).arg(count) : title);
    setAccessibleDescription(body);
    // The height depends on the body text, so this comes after the fields are set.
    resize(sizeHint());
    update();
}

void KavNotificationCard::setAppearance(qreal appearance)
{
    // Clamped before the comparison, so a value beyond the range, such as 1.2 on a card already at
    // 1, causes no repaint.
    appearance = std::clamp(appearance, 0.0, 1.0);
    if (qFuzzyCompare(appearance_, appearance))
        return;
    appearance_ = appearance;
    update();
}

QRect KavNotificationCard::cardRect() const
{
    // The card starts inside the widget, leaving the shadow's margin on every side.
    return QRect(M::kShadow, M::kShadow, M::kWidth, cardHeight());
}

QRect KavNotificationCard::closeRect() const
{
    const QRect card = cardRect();
    // QRect::right() is the last column inside the card, so one is added to measure the inset from
    // the true edge.
    return QRect(card.right() + 1 - M::kCloseInset - M::kClose, card.top() + M::kCloseInset, M::kClose, M::kClose);
}

QStringList KavNotificationCard::bodyLines(int width) const
{
    // Two lines at most; the second takes the rest of the text and ends in an ellipsis when cut.
    QStringList lines;
    // QTextLayout breaks at the line separator and not at "\n". The replacement is one character
    // for one, so positions in the layout are valid in the text.
    const QString text = QString(body_).replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, bodyFont_);
    layout.beginLayout();
    for (int i = 0; i < M::kBodyLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The line's length is known only after its width is set.
        line.setLineWidth(width);
        if (i == M::kBodyLines - 1) {
            // The last line takes everything from its start on, with further breaks turned into
            // spaces: "Hi\nsee you\nat six" gives "Hi" and "see you at six".
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetrics(bodyFont_).elidedText(rest, Qt::ElideRight, width));
        } else {
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        }
    }
    layout.endLayout();
    return lines;
}

int KavNotificationCard::cardHeight() const
{
    // An empty body adds neither a line nor the gap above it.
    const int lines = body_.isEmpty() ? 0 : int(bodyLines(textWidth()).size());
    const int text = QFontMetrics(titleFont_).height() + (lines > 0 ? M::kTextGap + lines * bodyLineHeight() : 0);
    // The avatar sets the least height, so a card with a title alone does not cut it off.
    return 2 * M::kPadding + std::max(M::kAvatar, text);
}

QSize KavNotificationCard::sizeHint() const
{
    return QSize(M::kWidth + 2 * M::kShadow, cardHeight() + 2 * M::kShadow);
}

void KavNotificationCard::paintEvent(QPaintEvent *)
{
    if (appearance_ <= 0)
        return;
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to everything painted below, so shadow, card and text fade together.
    p.setOpacity(appearance_);
    const QRectF card = cardRect();

    paintKavShadow(p, card, M::kRadius, cardShadow());
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, c.cardTop);
    fill.setColorAt(1, c.cardBottom);
    p.setPen(QPen(c.cardBorder, M::kBorderWidth));
    p.setBrush(fill);
    // A stroke is centred on its path, so the path moves in by half the border to stay within the
    // card.
    const qreal inset = M::kBorderWidth / 2;
    p.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), M::kRadius, M::kRadius);

    // Avatar: the accent gradient with the name's letter.
    const QRectF avatar(card.left() + M::kPadding, card.top() + M::kPadding, M::kAvatar, M::kAvatar);
    p.setPen(Qt::NoPen);
    p.setBrush(c.gradient(avatar));
    p.drawEllipse(avatar);
    p.setFont(letterFont_);
    p.setPen(c.onAccent);
    p.drawText(avatar, Qt::AlignCenter, avatarLetter(title_));

    // Name and message.
    const int textLeft = int(avatar.right()) + M::kGap;
    const int width = textWidth();
    const QFontMetrics titleMetrics(titleFont_);
    p.setFont(titleFont_);
    p.setPen(c.text);
    const int titleTop = int(card.top()) + M::kPadding;
    int titleWidth = width;
    if (count_ > 1) {
        // The pill keeps its room; the name gives way to it.
        const QString counted = QString::number(count_);
        // The pill is never narrower than it is high, so a single digit sits in a circle.
        const int pillWidth =
            std::max(M::kCountHeight, QFontMetrics(countFont_).horizontalAdvance(counted) + 2 * M::kCountPadding);
        // With a text width of 200, a pill of 18 and a gap of 6, the name gets 176. It does not go
        // below zero when a long count leaves no room.
        titleWidth = std::max(0, width - pillWidth - M::kCountGap);
        // Elided here only to learn where the name ends, because the pill follows the name
        // directly. The call has to match the one that draws the title.
        const QString name = titleMetrics.elidedText(title_.simplified(), Qt::ElideRight, titleWidth);
        const int nameWidth = titleMetrics.horizontalAdvance(name);
        const QRectF pill(textLeft + nameWidth + M::kCountGap,
                          titleTop + (titleMetrics.height() - M::kCountHeight) / 2.0, pillWidth, M::kCountHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p.setFont(countFont_);
        p.setPen(c.onAccent);
        p.drawText(pill, Qt::AlignCenter, counted);
        // The pill changed font and pen, so both are set back for the title.
        p.setFont(titleFont_);
        p.setPen(c.text);
    }
    // Emoji in colour, as in the conversation the card leads to.
    kavDrawTextLine(p, QRect(textLeft, titleTop, titleWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    titleMetrics.elidedText(title_.simplified(), Qt::ElideRight, titleWidth));
    p.setFont(bodyFont_);
    p.setPen(c.textSecondary);
    const int lineHeight = bodyLineHeight();
    // The same title height and gap as in cardHeight(), so the lines end where the card was
    // measured to end.
    int y = titleTop + titleMetrics.height() + M::kTextGap;
    for (const QString &line : bodyLines(width)) {
        kavDrawTextLine(p, QRect(textLeft, y, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }

    // Close button: the kit's cross, on a round highlight while hovered.
    const QRectF close = closeRect();
    if (closeHovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.pressedBg);
        p.drawEllipse(close);
    }
    QRectF icon(0, 0, M::kCloseIcon, M::kCloseIcon);
    icon.moveCenter(close.center());
    paintKavIcon(p, QString::fromLatin1(kCloseIcon), icon, c.textSecondary, M::kCloseStroke);
}

void KavNotificationCard::setCloseHovered(bool hovered)
{
    if (hovered == closeHovered_)
        return;
    closeHovered_ = hovered;
    // Only the button changes, so only its square is repainted.
    update(closeRect());
}

void KavNotificationCard::mouseMoveEvent(QMouseEvent *event)
{
    setCloseHovered(closeRect().contains(event->position().toPoint()));
}

void KavNotificationCard::leaveEvent(QEvent *)
{
    setCloseHovered(false);
}

void KavNotificationCard::mousePressEvent(QMouseEvent *event)
{
    // Remembered for the release, which needs to know where the click began.
    pressedOnClose_ = closeRect().contains(event->position().toPoint());
    event->accept();
}

void KavNotificationCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // A close needs both press and release on the button. Dragging from the button to the card, or
    // from the card to the button, does nothing.
    if (closeRect().contains(at)) {
        if (pressedOnClose_)
            emit closeClicked();
        return;
    }
    // The shadow's margin belongs to the widget but not to the card, so a release there is no tap.
    if (cardRect().contains(at) && !pressedOnClose_)
        emit tapped();
}

// ---- chip ---------------------------------------------------------------------------------------

KavHideAllChip::KavHideAllChip(QWidget *parent)
    : KavPaintedButton(parent), font_(sansFont(M::kChipPx, KavWeight::semibold))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    // A click on the chip does not take the keyboard focus from where the user is typing.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void KavHideAllChip::setText(const QString &text)
{
    if (text == this->text())
        return;
    // The base class is named because an unqualified call would run this method again.
    KavPaintedButton::setText(text);
    setAccessibleName(text);
    // The width follows the text, so it is measured after the new text is stored.
    resize(sizeHint());
}

QSize KavHideAllChip::sizeHint() const
{
    return QSize(QFontMetrics(font_).horizontalAdvance(text()) + 2 * M::kChipPadding, M::kChipHeight);
}

void KavHideAllChip::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal inset = M::kBorderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    p.setPen(QPen(c.cardBorder, M::kBorderWidth));
    p.setBrush(isOver() ? c.pressedBg : c.cardBottom);
    // A radius of half the height makes the ends full half circles.
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setFont(font_);
    p.setPen(c.textSecondary);
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace varnel::ui
