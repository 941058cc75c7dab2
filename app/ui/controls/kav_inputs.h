#pragma once
// The typed-text inputs outside the chat composer: the two decoration presets, the sign-in text
// field that keeps the caret where the user left it, the rounded search box and its inner shadow.

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_type.h"

#include <QLineEdit>
#include <QMarginsF>
#include <QWidget>

#include <optional>

namespace varnel::ui {

struct KavInputDecoration {
    qreal padding = 0;
    QColor fill;
    qreal radius = 0;
    QColor border;
    qreal borderWidth = 1;
    QColor focusBorder;
    qreal focusBorderWidth = 1;
    KavTextStyle hintStyle;
    QString hint;
};

struct KavInputDecorations {
    // The sign-in look: roomy, raised fill, a heavier accent border when focused.
    static KavInputDecoration login(const KavColors &c, const QString &hint,
                                    std::optional<KavTextStyle> hintStyle = std::nullopt);
    // The compact look of the extended-status fields.
    static KavInputDecoration statusDescription(const KavColors &c, const QString &hint);
};

// A single-line field inside a decoration, repainted from the palette as the theme moves.
class KavDecoratedField : public QWidget {
    Q_OBJECT
public:
    using Preset = KavInputDecoration (*)(const KavColors &, const QString &);
    explicit KavDecoratedField(Preset preset, QWidget *parent = nullptr);

    QLineEdit *field() const { return field_; }
    void setHint(const QString &hint);
    void setTextStyle(const KavTextStyle &style);
    // One line of the field's text inside the decoration's padding.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyColors();

    Preset preset_;
    QString hint_;
    QLineEdit *field_;
};

// The 46-px sign-in field. Its parent owns the value: setValue() replaces the text (and puts the
// caret at its end) only when the value differs, so the echo of the user's own typing never moves
// the caret.
class KavLoginTextInput final : public KavDecoratedField {
    Q_OBJECT
public:
    explicit KavLoginTextInput(QWidget *parent = nullptr);

    void setValue(const QString &value);
    QString value() const { return field()->text(); }
    void setObscure(bool obscure);
    void setAutofocus(bool autofocus) { autofocus_ = autofocus; }
    QSize sizeHint() const override;

signals:
    // Every edit by the user.
    void changed(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool autofocus_ = false;
    bool shown_ = false;
};

// The text insets of the search box: 32 at the left, the trailing inset at the right, and the
// rest of the height shared above and below the text (one pixel lower than centred).
QMarginsF kavSearchFieldTextInsets(qreal height, qreal fontSize, qreal trailingInset);

// The rounded search box: a magnifier at the left, an inner top shadow while idle, and an
// accent border, glow and ring while focused. The ring lies outside the box, so the widget keeps
// that much room around it.
class KavSearchField final : public QWidget {
    Q_OBJECT
public:
    explicit KavSearchField(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return edit_; }
    void setHint(const QString &hint);
    void setMetrics(qreal height, qreal fontSize, qreal trailingInset);
    qreal boxHeight() const { return height_; }
    // The box inside the widget's ring margin.
    QRectF box() const;
    bool isFocused() const { return focused_; }
    // The inner top shadow over the idle box (a KavInsetShadow), hidden while focused.
    QWidget *idleShadow() const { return idleShadow_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void layoutEdit();
    void applyColors();
    qreal ringMargin() const;

    QLineEdit *edit_;
    QWidget *idleShadow_;
    qreal height_;
    qreal fontSize_;
    qreal trailing_;
    bool focused_ = false;
    KavAnimation focusAnimation_;
};

// The soft dark line along the top inner edge of a rounded box, in the theme's inset colour.
QColor kavInsetShadowColor(bool dark);
void paintKavInsetTopShadow(QPainter &painter, const QRectF &box, const QColor &color);

// The inner top shadow as a layer over its parent; it lets every pointer event through.
class KavInsetShadow final : public QWidget {
    Q_OBJECT
public:
    explicit KavInsetShadow(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace varnel::ui
