#pragma once
// The small views that carry the glossy look into every screen: the pill button, the round
// action orb and its glyph, the framed section box, the feedback steps card, the logo, and the
// desktop's scroll behaviour with its always-visible thin scrollbar. They hold no application
// state; each is configured by its parent and paints from the palette.

#include "varnel/ui/controls/feedback_guide_steps.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/kit/kav_colors.h"

#include <QLabel>
#include <QMargins>
#include <QScrollBar>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;
class QPainter;
class QVBoxLayout;

namespace varnel::ui {

// The pill-shaped glossy button, 28 high.
class KavGlossyButton final : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavGlossyButton(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// How far a glyph moves from the centre of its box so it looks centred in a circle.
QPointF kavOrbGlyphNudge(const QString &icon, qreal size);

// A line icon on an orb: stroke 2, in `onAccent` unless given a colour.
class KavOrbGlyph final : public QWidget {
    Q_OBJECT
public:
    KavOrbGlyph(const QString &icon, qreal size, QWidget *parent = nullptr);
    // The glyph into a square box, nudged as the widget draws it; for orbs painted as part of a
    // larger picture (a message row, a pressed button that shrinks).
    static void paint(QPainter &painter, const QString &icon, const QRectF &box, const QColor &color);
    void setColor(const QColor &color);
    QString icon() const { return icon_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString icon_;
    qreal size_;
    std::optional<QColor> color_;
};

// The round green action orb. With a tap callback it is a button that answers only while
// enabled, and only on its disc (the larger of the orb and the tap size); without one it is
// decoration that lets presses through and takes no focus. Disabled, it draws at 35 % opacity.
// It has no words of its own: the holder names it with setAccessibleName().
class KavLimeOrb final : public KavPaintedButton {
    Q_OBJECT
public:
    KavLimeOrb(QWidget *glyph, qreal size, QWidget *parent = nullptr);
    // The orb with its shadow in a circle's box, as the widget draws it; for orbs painted as
    // part of a larger picture.
    static void paintOrb(QPainter &painter, const QRectF &orb);
    void setTapSize(qreal tapSize);
    void setOnTap(std::function<void()> onTap);
    QWidget *glyph() const { return glyph_; }
    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *glyph_;
    qreal size_;
    qreal tapSize_;
    std::function<void()> onTap_;
};

// The framed gradient box around a group of settings or cards; the content goes in layout().
class KavSection final : public QWidget {
    Q_OBJECT
public:
    explicit KavSection(QMargins padding, QMargins margin = {}, QWidget *parent = nullptr);
    QVBoxLayout *content() const { return content_; }
    QRect frameRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMargins margin_;
    QVBoxLayout *content_;
};

// The card with the steps of sending feedback, a note under a rule, and an optional send button.
class KavFeedbackGuide final : public QWidget {
    Q_OBJECT
public:
    explicit KavFeedbackGuide(QWidget *parent = nullptr);
    void setGuide(const QString &steps, const QString &note);
    // A button shows only with both a label and a callback.
    void setSend(const QString &label, std::function<void()> onSend);

    const FeedbackGuideSteps &parsed() const { return parsed_; }
    QLabel *headingLabel() const { return heading_; }
    QLabel *noteLabel() const { return note_; }
    QAbstractButton *sendButton() const { return button_; }
    int visibleStepCount() const;
    // Measured at the width the guide really gets. A layout asks a widget that has a layout of
    // its own at the layout's width, past the guide's maximum: it counted too few wrapped lines
    // and cut the steps off. So the guide holds its content in a body of its own.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *body_;
    QWidget *card_;
    QLabel *heading_;
    QWidget *steps_;
    QVBoxLayout *stepRows_;
    QLabel *note_;
    QAbstractButton *button_;
    std::function<void()> onSend_;
    FeedbackGuideSteps parsed_;
};

// The application's mark: a rounded gradient tile with a "V", painted here.
class VarnelLogo final : public QWidget {
    Q_OBJECT
public:
    explicit VarnelLogo(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The mark itself over a square box, for the logo and the application's icons.
void paintVarnelLogo(QPainter &painter, const QRectF &box, const KavColors &colors);

// An always-visible scrollbar without a track, 6 px wide, or 4 px when thin: the kit's thumb
// (paintKavScrollBar), which can be dragged.
class KavRawScrollbar final : public QScrollBar {
    Q_OBJECT
public:
    explicit KavRawScrollbar(Qt::Orientation orientation, bool thin = false, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool thin_;
};

// The desktop scroll behaviour on a scroll area: both scrollbars replaced by always-visible
// KavRawScrollbars, and touch drags scroll the content while mouse drags do not.
void applyKavScrollBehavior(QAbstractScrollArea *area, bool thin = false);

} // namespace varnel::ui
