#pragma once
// The small controls the sheets and panels share: a hover fade on the animation clock, the
// rounded dialog button, the accent text button, the glyph button with a hover tint, and a
// read-only block of plain text with its own line height. All paint from the palette on every
// frame, so they follow a theme change without being rebuilt. GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_labels.h"
#include "varnel/ui/kit/kav_type.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTextEdit>

namespace varnel::ui {

// 0 while the pointer is away, 1 while it is over the widget, eased between over `ms`; jumps
// under reduced motion. Repaints the widget on every step.
class KavHoverFade final : public QObject {
    Q_OBJECT
public:
    KavHoverFade(QWidget *widget, int ms);
    void setHovered(bool hovered);
    bool hovered() const { return hovered_; }
    qreal value() const;

private:
    QWidget *widget_;
    KavAnimation animation_;
    bool hovered_ = false;
    qreal from_ = 0;
};

// The rounded button of the forward dialogs: a 1 px inputBorder outline, bgElevated turning
// pressedBg under the pointer, the label in 13 px semi-bold.
class KavModalButton final : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavModalButton(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A text button in the accent colour with a hover tint; the label goes muted while disabled.
class KavSheetTextButton final : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavSheetTextButton(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
};

// One line glyph in textSecondary with `pad` around it and a pressedBg tint under the pointer.
class KavGlyphButton final : public KavPaintedButton {
    Q_OBJECT
public:
    KavGlyphButton(const QString &glyph, int glyphSize, int pad, qreal radius, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString glyph_;
    int glyphSize_;
    int pad_;
    qreal radius_;
};

// Plain text (never markup) in one style and colour token, wrapped to the width, with a line
// height of `lineHeight` times the size; optionally selectable. Its height follows its width.
class KavPlainTextBlock final : public QTextEdit {
    Q_OBJECT
public:
    KavPlainTextBlock(const KavTextStyle &style, qreal lineHeight, QColor KavColors::*token, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return toPlainText(); }
    void setCentered(bool centered);
    void setSelectable(bool selectable);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyFormat();
    void applyColors();

    static constexpr int kPreferredWidth = 320;
    qreal lineHeight_;
    QColor KavColors::*token_;
    bool centered_ = false;
};

// One line of plain text, cut with an ellipsis to the width it gets.
class KavElidedLabel final : public QWidget {
    Q_OBJECT
public:
    KavElidedLabel(const KavTextStyle &style, QColor KavColors::*token, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return text_; }
    // What fits now, with the ellipsis when it had to cut.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KavTextStyle style_;
    QColor KavColors::*token_;
    QString text_;
};

// A line glyph of the icon set in one palette token, at a fixed size.
class KavGlyphView final : public QWidget {
    Q_OBJECT
public:
    KavGlyphView(const QString &glyph, int size, qreal stroke, QColor KavColors::*token, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString glyph_;
    qreal stroke_;
    QColor KavColors::*token_;
};

} // namespace varnel::ui
