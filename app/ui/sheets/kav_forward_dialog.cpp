/*
 * Lets a user choose a chat to forward a message to and add a comment, or says that there is no
 * chat to choose. runKavForwardDialog drives it: it filters the sessions, opens one of two dialogs
 * through a route on the overlay, suspends until the route finishes, then dispatches the forward.
 * The target dialog stacks a preview box, a growing comment field and a scrolling list of rows; a
 * click on a row becomes an index into the dialog's targets, then a signal, then the route's
 * result. Heights depend on wrapped text, so measuring and painting share the same styles and
 * wrapping helper.
 */
#include "varnel/ui/sheets/kav_forward_dialog.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/controls/kav_msg_avatar.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/message/text_cut.h"
#include "varnel/ui/sheets/sheet_controls.h"
#include "varnel/ui/sheets/sheets_metrics.h"
#include "varnel/ui/sheets/sheets_texts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

namespace {

using FM = KavForwardDialogMetrics;
namespace text = sheets_text;

// Space kept on every side of the frame for the shadow. It is part of the widget's size, so insets
// add it once per side, and total widths and heights add it twice.
constexpr int kReach = KavThemeMetrics::kDialogShadowReach;

KavTextStyle titleStyle()
{
    return KavType::sansStyle(
        {.size = FM::kTitleSize, .weight = FM::kTitleWeight, .letterSpacing = FM::kTitleLetterSpacing});
}

KavTextStyle labelStyle()
{
    return KavType::sansStyle(
        {.size = FM::kLabelSize, .weight = FM::kLabelWeight, .letterSpacing = FM::kLabelLetterSpacing});
}

// Used for wrapping, for measuring and for painting the preview. All three must agree, or lines
// would be cut off or overrun the box.
KavTextStyle previewStyle()
{
    return KavType::sansStyle({.size = FM::kPreviewSize, .height = FM::kPreviewLineHeight});
}

KavTextStyle rowTitleStyle()
{
    return KavType::sansStyle({.size = FM::kRowTitleSize, .weight = FM::kRowTitleWeight});
}

KavTextStyle rowSubtitleStyle()
{
    return KavType::sansStyle({.size = FM::kRowSubtitleSize});
}

// The frame's own title is the large dialog heading; these dialogs have the small muted label
// instead, so the frame's title stays empty and out of the layout, and the insets are theirs.
void adoptFrame(KavDialogFrame *frame)
{
    QLayout *outer = frame->layout();
    if (QLayoutItem *heading = outer->itemAt(0); heading && heading->widget())
        heading->widget()->hide();
    outer->setContentsMargins(kReach + FM::kInsetLeft, kReach + FM::kInsetTop, kReach + FM::kInsetRight,
                              kReach + FM::kInsetBottom);
    // The cast is unchecked, so the frame's outer layout must be a QBoxLayout. With both spacings
    // at zero, the dialogs' own addSpacing calls are the gaps between their parts.
    static_cast<QBoxLayout *>(outer)->setSpacing(0);
    frame->body()->setSpacing(0);
}

// The width passed in includes the shadow on both sides, and so does the result. Height for width
// is preferred because the preview wraps, so a narrower dialog is a taller one. The cap applies to
// the visible frame, hence the two extra reaches.
int frameHeightForWidth(const KavDialogFrame *frame, int width)
{
    QLayout *outer = frame->layout();
    const int height = outer->hasHeightForWidth() ? outer->totalHeightForWidth(width) : outer->totalSizeHint().height();
    return qMin(height, FM::kMaxHeight + 2 * kReach);
}

// Lays `text` out in lines of `width`; at most `maxLines`, the last cut with an ellipsis when
// more would follow.
QStringList wrappedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    // Empty text or a width with no room gives an empty list, so callers that need a least height
    // must allow for zero lines.
    if (text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where possible and inside a word otherwise, so a long unbroken string
    // such as a URL still stays within the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        // createLine() returns an invalid line once the text is used up, which ends the loop when
        // the text needs fewer than maxLines lines.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Must come before the reads of textLength() below: setting the width is what decides how
        // many characters the line holds.
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just its own part, so the
        // ellipsis appears only if that rest is too wide. With maxLines 3, this branch runs once
        // two lines are stored. simplified() turns line breaks into spaces so that the rest can be
        // elided as a single line.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

// ---- preview -------------------------------------------------------------------------------------

QString forwardMessagePreview(const ChatMessage &message, UiLanguage language)
{
    // The order of the tests decides which description wins. Retraction comes first, so a deleted
    // message shows the deleted text even if it still carries a body or an attachment.
    if (message.isRetracted)
        return text::kMessageDeleted.in(language);
    if (isVoiceMessage(message))
        return text::kVoiceMessage.in(language);
    const QString body = message.body.trimmed();
    // A caption says more than the word for a photo, so it wins when there is one. Without it, one
    // image gives the singular text, and three give the plural text with the number 3.
    if (const QStringList images = imageUrlsFromMessage(message); !images.isEmpty()) {
        if (!body.isEmpty())
            return body;
        return images.size() == 1 ? text::kPhoto.in(language) : text::kPhotos.in(language, images.size());
    }
    // Tested before the plain body below, which would otherwise show the nudge's raw body as
    // ordinary text.
    if (isNudgeBody(message.body))
        return text::kNudge.in(language);
    if (!body.isEmpty())
        return cutAtCodePoint(body, FM::kPreviewUnits);
    // Reached only without a visible body and without images. An attachment with a URL gets the
    // generic attachment text; a message with nothing to describe gets an ellipsis, so the preview
    // is not blank.
    if (message.attachment.url.value_or(QString()).isEmpty())
        return text::kEllipsis.in(language);
    return text::kAttachment.in(language);
}

// Keeps the order of the sessions and leaves out the open chat, since that is where the message
// already is. state.sessions is dereferenced directly, so it must be set. An empty result makes
// runKavForwardDialog show the notice instead.
QList<ChatSession> forwardTargets(const ChatState &state)
{
    QList<ChatSession> targets;
    const QString open = state.activeChatJid.value_or(QString());
    for (const ChatSession &session : *state.sessions) {
        if (session.remoteJid != open)
            targets.append(session);
    }
    return targets;
}

// ---- the message box -----------------------------------------------------------------------------

class KavForwardTargetDialog::PreviewBox final : public QWidget {
public:
    PreviewBox(QString label, QString preview, QWidget *parent)
        : QWidget(parent), label_(std::move(label)), preview_(std::move(preview))
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        kavRepaintOnThemeChange(this);
    }

    // Wraps at the box's current width. Both paintEvent and shownPreview read this, so the
    // reported text has the same line breaks as the painted one.
    QStringList lines() const { return wrappedLines(preview_, previewStyle().font, textWidth(), FM::kPreviewLines); }
    qreal textWidth() const { return width() - FM::kBarWidth - 2 * FM::kBoxPadH; }

    bool hasHeightForWidth() const override { return true; }
    // Works from the width offered by the layout, not from width(), because the layout asks before
    // it resizes the box. The text width formula must stay the same as in textWidth().
    int heightForWidth(int width) const override
    {
        const qreal textWidth = width - FM::kBarWidth - 2 * FM::kBoxPadH;
        // Counts at least one line, so an empty preview still leaves room for a line under the
        // label.
        const qsizetype count =
            qMax<qsizetype>(1, wrappedLines(preview_, previewStyle().font, textWidth, FM::kPreviewLines).size());
        return int(std::ceil(2 * FM::kBoxPadV + labelStyle().lineHeightPx() + FM::kLabelGap +
                             count * previewStyle().lineHeightPx()));
    }
    QSize sizeHint() const override
    {
        // The height is worked out for the width left inside the dialog's insets, which is what
        // the box gets when the dialog has its full width.
        return {FM::kMaxWidth, heightForWidth(FM::kMaxWidth - FM::kInsetLeft - FM::kInsetRight)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inward on each side puts the middle of the 1 px outline on pixel centres,
        // so it stays sharp and inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, FM::kBoxRadius, FM::kBoxRadius);
        p.setPen(Qt::NoPen);
        p.setBrush(c.bgPanel);
        p.drawPath(shape);
        p.save();
        // The accent bar is a plain rectangle; the clip makes its left corners follow the rounded
        // box. The clip is lifted before the outline is drawn, as it would shave off the outer
        // half of the pen.
        p.setClipPath(shape);
        p.fillRect(QRectF(0, 0, FM::kBarWidth, height()), c.accent);
        p.restore();
        p.setPen(QPen(c.inputBorder, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);

        const qreal left = FM::kBarWidth + FM::kBoxPadH;
        qreal y = FM::kBoxPadV;
        const KavTextStyle label = labelStyle();
        p.setFont(label.font);
        p.setPen(c.textMuted);
        p.drawText(QRectF(left, y, textWidth(), label.lineHeightPx()), Qt::AlignLeft | Qt::AlignVCenter, label_);
        y += label.lineHeightPx() + FM::kLabelGap;
        const KavTextStyle preview = previewStyle();
        p.setFont(preview.font);
        p.setPen(c.textSecondary);
        // The steps down the box mirror the sum in heightForWidth: top padding, label, gap, then
        // one line height per line. A change to one needs the same change in the other.
        for (const QString &line : lines()) {
            p.drawText(QRectF(left, y, textWidth(), preview.lineHeightPx()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += preview.lineHeightPx();
        }
    }

private:
    QString label_;
    QString preview_;
};

// ---- the comment field ---------------------------------------------------------------------------

// The login decoration around a plain-text editor that grows from one line to four.
class KavForwardTargetDialog::CommentField final : public QWidget {
public:
    CommentField(const QString &hint, QWidget *parent) : QWidget(parent), hint_(hint), edit_(new QTextEdit(this))
    {
        // Pasted formatted text arrives as plain text, which matches the toPlainText() read when a
        // target is picked.
        edit_->setAcceptRichText(false);
        // Tab leaves the field instead of putting a tab character into the comment.
        edit_->setTabChangesFocus(true);
        edit_->setFrameShape(QFrame::NoFrame);
        edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Without this the document's own margin would be counted in contentHeight() on top of the
        // decoration's padding.
        edit_->document()->setDocumentMargin(0);
        edit_->setFont(KavType::sansStyle({.size = FM::kCommentSize}).font);
        edit_->setPlaceholderText(hint);
        edit_->viewport()->setAutoFillBackground(false);
        // The editor holds the focus but the border is painted by this widget, so focus changes
        // have to be watched from here.
        edit_->installEventFilter(this);
        setFocusProxy(edit_);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        applyColors();
        connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] { applyColors(); });
        // The editor is placed first, then the layout is told that the size hint is stale, and
        // only then is onGrow called, because its handler measures the dialog anew.
        connect(edit_->document(), &QTextDocument::contentsChanged, this, [this] {
            placeEdit();
            updateGeometry();
            if (onGrow)
                onGrow();
        });
    }

    QTextEdit *edit() const { return edit_; }
    // Called after each change to the document, even if the height stays the same. It may be
    // empty; the dialog sets it once its layout is complete.
    std::function<void()> onGrow;

    QSize sizeHint() const override { return {FM::kMaxWidth, fittedHeight()}; }
    QSize minimumSizeHint() const override { return {0, fittedHeight()}; }

protected:
    // A new width changes where the text wraps and so the fitted height, which is why the layout
    // is asked to look again.
    void resizeEvent(QResizeEvent *) override
    {
        placeEdit();
        updateGeometry();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only triggers a repaint for the other border; the event still goes on to the editor.
        if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const KavInputDecoration d = decoration();
        const bool focused = edit_->hasFocus();
        const qreal border = focused ? d.focusBorderWidth : d.borderWidth;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(focused ? d.focusBorder : d.border, border));
        p.setBrush(d.fill);
        // The pen straddles its path, so the rectangle moves in by half the border. The thicker
        // focus border then grows inward and is not clipped by the widget's edge.
        const qreal half = border / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), d.radius, d.radius);
    }

private:
    KavInputDecoration decoration() const { return KavInputDecorations::login(kav(), hint_); }

    // The text's height between one line and four.
    qreal contentHeight() const
    {
        const qreal pad = decoration().padding;
        const qreal line = QFontMetricsF(edit_->font()).lineSpacing();
        const int width = widthOrDefault() - int(2 * pad);
        // Measured on a clone, because setting a text width on the live document would disturb the
        // editor's own layout and could trigger its signals.
        std::unique_ptr<QTextDocument> copy(edit_->document()->clone());
        copy->setTextWidth(qMax(1, width));
        // With a line spacing of 20 and a limit of 4 lines, six lines measure 120 and are clamped
        // to 80; the editor scrolls the rest. An empty comment still counts as one line.
        return std::clamp(copy->size().height(), line, line * FM::kCommentMaxLines);
    }
    // A width of 0 or 1 is no basis for wrapping, so the width inside the insets of a full-width
    // dialog is used instead.
    int widthOrDefault() const { return width() > 1 ? width() : FM::kMaxWidth - FM::kInsetLeft - FM::kInsetRight; }

    int fittedHeight() const
    {
        return qMax(FM::kCommentMinHeight, int(std::ceil(contentHeight() + 2 * decoration().padding)));
    }

    // The text sits centred in the field while it is shorter than the field's least height.
    void placeEdit()
    {
        const qreal pad = decoration().padding;
        // With a height of 44, a text height of 20 and a padding of 10, top is 12 and the editor
        // is 20 high. Once the text fills the field, the padding takes over as the lower bound.
        // toAlignedRect() rounds outward, so fractions do not cut the text.
        const qreal top = qMax(pad, (height() - contentHeight()) / 2);
        edit_->setGeometry(QRectF(pad, top, width() - 2 * pad, height() - 2 * top).toAlignedRect());
    }

    void applyColors()
    {
        // The palette holds copies of the theme's colours, so it has to be filled again at every
        // theme change. Starting from the current palette keeps the roles that are not set here.
        QPalette palette = edit_->palette();
        palette.setColor(QPalette::Text, kav().text);
        palette.setColor(QPalette::PlaceholderText, kav().textMuted);
        palette.setColor(QPalette::Base, kav().clear);
        palette.setColor(QPalette::Highlight, kav().selectedBg);
        palette.setColor(QPalette::HighlightedText, kav().text);
        edit_->setPalette(palette);
        update();
    }

    QString hint_;
    QTextEdit *edit_;
};

// ---- the target list -----------------------------------------------------------------------------

namespace {

// The rows on bgElevated with 1 px dividers between them.
class TargetList final : public QWidget {
public:
    explicit TargetList(QWidget *parent) : QWidget(parent), column_(new QVBoxLayout(this))
    {
        column_->setContentsMargins(0, 0, 0, 0);
        // The layout's spacing is the divider: the rows leave this gap, and paintEvent fills it.
        column_->setSpacing(int(KavThemeMetrics::kDividerThickness));
        kavRepaintOnThemeChange(this);
    }
    void addRow(QWidget *row) { column_->addWidget(row); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.fillRect(rect(), c.bgElevated);
        // Stops before the last row, so three rows get two dividers, and one row or none gets
        // none.
        for (int i = 0; i + 1 < column_->count(); ++i) {
            const QRect row = column_->itemAt(i)->geometry();
            // QRect::bottom() is the last pixel row inside the rectangle. A row at 0 with height
            // 50 has its bottom at 49, so the divider starts at 50.
            p.fillRect(QRect(0, row.bottom() + 1, width(), column_->spacing()), c.inputBorder);
        }
    }

private:
    QVBoxLayout *column_;
};

// Over the scrolled list: the dialog's fill outside the rounded corners and the outline, so rows
// and their hover fill end at the corners.
class ListCorners final : public QWidget {
public:
    explicit ListCorners(QWidget *parent) : QWidget(parent)
    {
        // The widget covers the whole list, so without this it would swallow the clicks and hover
        // meant for the rows below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath rounded;
        rounded.addRoundedRect(box, FM::kListRadius, FM::kListRadius);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        // Taking the rounded shape from the full rectangle leaves just the four corner pieces, so
        // the rows stay visible in the middle.
        p.fillPath(outside.subtracted(rounded), c.bgElevated);
        p.setPen(QPen(c.inputBorder, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded);
    }
};

// A scroll area as tall as its content, and able to shrink to one row.
class TargetScroll final : public QScrollArea {
public:
    explicit TargetScroll(QWidget *parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // The list follows the viewport's width, so the rows stretch with the dialog and no
        // sideways scrolling is needed.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // A child of the scroll area and not of the scrolled list, so the corners stay in place
        // while the rows move.
        corners_ = new ListCorners(this);
    }
    QSize sizeHint() const override
    {
        // Zero until setWidget() has been called.
        const int content = widget() ? widget()->sizeHint().height() : 0;
        return {FM::kMaxWidth, content};
    }
    QSize minimumSizeHint() const override
    {
        const int row = FM::kAvatar + 2 * FM::kRowPadV;
        // The smaller value wins, so an empty list does not claim the height of a row.
        return {0, qMin(row, sizeHint().height())};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        corners_->setGeometry(rect());
        // Has to lie above the viewport, or the rows would paint over the corners and the outline.
        corners_->raise();
    }

private:
    ListCorners *corners_;
};

} // namespace

// ---- target row ----------------------------------------------------------------------------------

KavForwardTargetRow::KavForwardTargetRow(QString title, QString subtitle, QString initial, bool saved, QWidget *parent)
    : KavPaintedButton(parent), title_(std::move(title)), subtitle_(std::move(subtitle)), initial_(std::move(initial)),
      saved_(saved), avatar_(new KavMsgAvatar(initial_, false, saved, false, FM::kAvatar, this))
{
    // The avatar is built from the member initial_, as the parameter has been moved from by then.
    // Members are initialised in the order of their declaration, so initial_ must be declared
    // before avatar_.
    avatar_->move(FM::kRowPadH, FM::kRowPadV);
    setHoverDuration(FM::kHoverMs);
    setCursor(Qt::PointingHandCursor);
    // A click on a row leaves the keyboard focus where it was, for instance in the comment field.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(FM::kAvatar + 2 * FM::kRowPadV);
}

QSize KavForwardTargetRow::sizeHint() const
{
    return {FM::kMaxWidth, FM::kAvatar + 2 * FM::kRowPadV};
}

void KavForwardTargetRow::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    QColor fill = c.pressedBg;
    // The hover colour fades by scaling its own alpha: at an overFraction() of 0.5 it is painted
    // with half its normal opacity.
    fill.setAlphaF(fill.alphaF() * overFraction());
    p.fillRect(rect(), fill);

    const qreal left = FM::kRowPadH + FM::kAvatar + FM::kAvatarGap;
    paintTwoLines(p, QRectF(left, 0, width() - left - FM::kRowPadH, height()),
                  {.title = title_,
                   .titleStyle = rowTitleStyle(),
                   .titleColor = c.text,
                   .subtitle = subtitle_,
                   .subtitleStyle = rowSubtitleStyle(),
                   .subtitleColor = c.textMuted,
                   .reserveSubtitle = true});
}

// ---- target dialog -------------------------------------------------------------------------------

KavForwardTargetDialog::KavForwardTargetDialog(ChatMessage message, QList<ChatSession> targets,
                                               std::optional<QString> ownJid, UiLanguage language, QWidget *parent)
    : KavDialogFrame(QString(), parent), targets_(std::move(targets)),
      preview_(forwardMessagePreview(message, language)),
      box_(new PreviewBox(text::kMessage.in(language), preview_, this)),
      comment_(new CommentField(text::kAddComment.in(language), this)),
      cancel_(new KavModalButton(text::kCancel.in(language), this))
{
    // Runs before anything is added, since it clears the spacing that the column below replaces
    // with its own gaps. preview_ must be declared before box_, whose construction reads it.
    adoptFrame(this);
    QVBoxLayout *column = body();
    column->addWidget(kavThemedLabel(text::kForwardTo.in(language), titleStyle(), &KavColors::textMuted, this));
    column->addSpacing(FM::kTitleGap);
    column->addWidget(box_);
    column->addSpacing(FM::kBoxGap);
    column->addWidget(comment_);
    column->addSpacing(FM::kCommentGap);

    auto *scroll = new TargetScroll(this);
    auto *list = new TargetList(scroll);
    for (qsizetype i = 0; i < targets_.size(); ++i) {
        const ChatSession &target = targets_.at(i);
        // An unknown or empty own jid matches no chat, so no row is then marked as saved messages.
        const bool saved = ownJid && !ownJid->isEmpty() && target.remoteJid == *ownJid;
        // The saved chat is ruled out first, so it gets neither the group prefix nor the group
        // subtitle.
        const bool group = !saved && isGroupChatJid(target.remoteJid);
        const QString label = displayLabel(target.displayName, target.remoteJid);
        const QString title =
            saved ? text::kSavedMessages.in(language) : (group ? QString::fromUtf8(text::kGroupPrefix) + label : label);
        const QString subtitle = group ? text::kGroupChat.in(language) : text::kDirectMessage.in(language);
        // Taken from the label without the group prefix; otherwise the avatars of all groups would
        // show the same initial.
        const QString initial = saved ? QString::fromUtf8(text::kSavedInitial) : initialOf(label);
        auto *row = new KavForwardTargetRow(title, subtitle, initial, saved, list);
        // The row passes on its index, not its jid, so targets_ must keep its order and contents
        // while the dialog exists.
        connect(row, &KavForwardTargetRow::clicked, this, [this, i] { pick(int(i)); });
        list->addRow(row);
        rows_.append(row);
    }
    scroll->setWidget(list);
    // The list has the only stretch in the column. The preview and the comment have a fixed height
    // policy, so when the dialog reaches its height limit it is the list that shrinks and scrolls.
    column->addWidget(scroll, 1);
    column->addSpacing(FM::kListGap);
    actions()->addWidget(cancel_);
    connect(cancel_, &QAbstractButton::clicked, this, &KavForwardTargetDialog::cancelled);

    comment_->onGrow = [this] {
        // The overlay placed the dialog once; it refits itself around a growing comment.
        if (!parentWidget() || !isVisible())
            return;
        // Applies the pending layout changes now, so that the height asked for below already
        // counts the comment's new size.
        layout()->activate();
        const QRect current = geometry();
        const int height = qMin(heightForWidth(current.width()), parentWidget()->height());
        // Grows around the middle. A dialog at 100 with height 200 has its centre at 199; a height
        // of 240 puts the top at 79, so it gains about as much above as below.
        QRect next(current.x(), current.center().y() - height / 2, current.width(), height);
        // Pushes the dialog back inside its parent: in a parent 300 high, that top of 79 becomes
        // 60. The upper bound is held at zero or more because std::clamp needs its bounds in
        // order.
        next.moveTop(std::clamp(next.top(), 0, qMax(0, parentWidget()->height() - height)));
        setGeometry(next);
    };
    setFocusProxy(comment_);
}

QSize KavForwardTargetDialog::sizeHint() const
{
    const int width = FM::kMaxWidth + 2 * kReach;
    return {width, frameHeightForWidth(this, width)};
}

QString KavForwardTargetDialog::shownPreview() const
{
    // Depends on the box's current width, so the line breaks can change after a resize.
    return box_->lines().join(QLatin1Char('\n'));
}

QTextEdit *KavForwardTargetDialog::commentField() const
{
    return comment_->edit();
}

void KavForwardTargetDialog::pick(int index)
{
    // An index outside the list is ignored and no signal is sent.
    if (index < 0 || index >= targets_.size())
        return;
    // Only announces the choice; closing is left to the route connected to the signal. A comment
    // of nothing but spaces arrives as an empty string.
    emit picked(KavForwardPick{targets_.at(index).remoteJid, comment_->edit()->toPlainText().trimmed()});
}

// ---- notice --------------------------------------------------------------------------------------

KavForwardEmptyDialog::KavForwardEmptyDialog(UiLanguage language, QWidget *parent)
    : KavDialogFrame(QString(), parent), ok_(new KavModalButton(text::kOk.in(language), this))
{
    adoptFrame(this);
    QVBoxLayout *column = body();
    column->addWidget(kavThemedLabel(text::kForwardTo.in(language), titleStyle(), &KavColors::textMuted, this));
    column->addSpacing(FM::kTitleGap);
    auto *notice = new KavPlainTextBlock(KavType::sansStyle({.size = FM::kNoticeSize}), FM::kNoticeLineHeight,
                                         &KavColors::textSecondary, this);
    notice->setText(text::kNoTargets.in(language));
    column->addWidget(notice);
    column->addSpacing(FM::kListGap);
    actions()->addWidget(ok_);
    setDefaultButton(ok_);
    connect(ok_, &QAbstractButton::clicked, this, &KavForwardEmptyDialog::done);
}

QSize KavForwardEmptyDialog::sizeHint() const
{
    const int width = FM::kMaxWidth + 2 * kReach;
    return {width, frameHeightForWidth(this, width)};
}

// ---- opening -------------------------------------------------------------------------------------

KavRoute *openKavForwardDialog(KavOverlay *overlay, KavForwardTargetDialog *dialog)
{
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    // The route is the context object, so the connection ends with it and the captured pointer is
    // not used after its destruction. The pick travels as the route's result.
    QObject::connect(dialog, &KavForwardTargetDialog::picked, route,
                     [route](const KavForwardPick &pick) { route->finish(QVariant::fromValue(pick)); });
    // Finishes without a value, which runKavForwardDialog reads as no choice.
    QObject::connect(dialog, &KavForwardTargetDialog::cancelled, route, [route] { route->finish(); });
    return overlay->push(route);
}

KavRoute *openKavForwardEmptyDialog(KavOverlay *overlay, KavForwardEmptyDialog *dialog)
{
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    QObject::connect(dialog, &KavForwardEmptyDialog::done, route, [route] { route->finish(); });
    return overlay->push(route);
}

// Both parameters are taken by value because the coroutine outlives the call that started it;
// references could dangle after the first suspension. The QPointer turns null if the overlay is
// destroyed before the test below.
QCoro::Task<std::optional<KavForwardPick>> runKavForwardDialog(QPointer<KavOverlay> overlay, KavForwardInputs inputs)
{
    if (!overlay)
        co_return std::nullopt;
    const QList<ChatSession> targets = forwardTargets(inputs.state);
    if (targets.isEmpty()) {
        KavRoute *notice = openKavForwardEmptyDialog(overlay, new KavForwardEmptyDialog(inputs.language));
        // The awaiter is a named local, so it lives in the coroutine's frame for as long as the
        // wait lasts.
        KavRoute::ResultAwaiter closingNotice = notice->result();
        co_await closingNotice;
        co_return std::nullopt;
    }
    auto *dialog = new KavForwardTargetDialog(inputs.message, targets, inputs.state.ownJid, inputs.language);
    KavRoute *route = openKavForwardDialog(overlay, dialog);
    KavRoute::ResultAwaiter closing = route->result();
    // After this point only the answer is read, not the dialog or the route, so the code does not
    // rely on either still existing.
    const QVariant answer = co_await closing;
    // A route that finished without a pick holds nothing convertible, so cancelling ends here and
    // nothing is dispatched.
    if (!answer.canConvert<KavForwardPick>())
        co_return std::nullopt;
    const KavForwardPick pick = answer.value<KavForwardPick>();
    // The dispatch callback is optional. The pick is returned to the caller whether or not a
    // forward event was sent.
    if (inputs.dispatch) {
        ForwardMessage forward;
        forward.message = inputs.message;
        forward.targetJid = pick.jid;
        forward.comment = pick.comment;
        inputs.dispatch(ChatEvent(forward));
    }
    co_return pick;
}

} // namespace varnel::ui
