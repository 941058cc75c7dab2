#pragma once
// The small views the sign-in card is made of: a label in one palette tone, the message box,
// a labelled field, the password eye, the submit button with its spinner, a text link and the
// language footer. Each paints from the palette in effect and takes its sizes from its holder,
// which scales them with the card.

#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_colors.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMarginsF>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace varnel::ui {

// The accent the card writes in: the deep accent, except in the dark theme, where that token is
// the near-black ink meant for text on the bright accent and would vanish on the card.
QColor loginAccentInk(const KavColors &colors, bool dark);

// Plain text in one palette tone, following the theme as it moves.
class KavToneLabel final : public QLabel {
    Q_OBJECT
public:
    using Tone = QColor KavColors::*;
    explicit KavToneLabel(Tone tone, QWidget *parent = nullptr);
    void setTone(Tone tone);

private:
    void applyTone();
    Tone tone_;
};

// A rounded outline around a wrapped text: the error box (danger) or a quieter notice (border).
class KavLoginNoticeBox final : public QWidget {
    Q_OBJECT
public:
    using Tone = QColor KavColors::*;
    explicit KavLoginNoticeBox(Tone border, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;
    QLabel *label() const { return label_; }
    void setScale(qreal scale);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Tone border_;
    qreal scale_ = 1;
    QVBoxLayout *layout_;
    QLabel *label_;
};

// The eye at the end of the password field: an open eye while the text is hidden, a crossed-out
// one while it shows.
class KavLoginEyeButton final : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavLoginEyeButton(QWidget *parent = nullptr);
    void setPasswordHidden(bool hidden);
    bool showsHidden() const { return hidden_; }
    void setScale(qreal scale);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool hidden_ = true;
    qreal scale_ = 1;
};

// A field of the card: its label in upper case above the sign-in input, and optionally the eye.
class KavLoginField final : public QWidget {
    Q_OBJECT
public:
    explicit KavLoginField(const QString &hint, bool withEye = false, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    QString label() const { return label_->text(); }
    KavLoginTextInput *input() const { return input_; }
    QLineEdit *edit() const { return input_->field(); }
    KavLoginEyeButton *eye() const { return eye_; }
    void setSizes(qreal inputText, qreal scale);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeEye();

    qreal scale_ = 1;
    QVBoxLayout *layout_;
    KavToneLabel *label_;
    KavLoginTextInput *input_;
    KavLoginEyeButton *eye_ = nullptr;
};

// The card's main button: the main gradient with its glossy rims; while busy a spinner and the
// busy label, the whole at reduced opacity and not clickable.
class KavLoginSubmitButton final : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavLoginSubmitButton(QWidget *parent = nullptr);
    void setLabels(const QString &idle, const QString &busy);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // The label on the button now.
    QString shownLabel() const { return busy_ ? busyLabel_ : text(); }
    void setScale(qreal scale);
    // Room the widget keeps above and below the button for its shadows; the card takes it out of
    // the gaps around the button, so the button itself is as tall as the look says.
    static QMarginsF shadowRoom(qreal scale);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void spin();

    QString busyLabel_;
    bool busy_ = false;
    qreal scale_ = 1;
    KavAnimation turn_;
};

// A link drawn as text; underlined under the pointer, faded while disabled.
class KavLoginTextLink final : public KavPaintedButton {
    Q_OBJECT
public:
    using Tone = QColor KavColors::*;
    explicit KavLoginTextLink(const QString &text, QWidget *parent = nullptr);
    // Size in pixels (already scaled), bold, and the ink: a palette tone, or the card's accent.
    void setLook(qreal size, bool bold, Tone tone);
    void setAccent(bool accent);
    bool isBold() const { return bold_; }
    bool isAccent() const { return accent_; }
    QColor ink() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font_;
    bool bold_ = false;
    bool accent_ = false;
    Tone tone_;
};

// The language footer: "English · Русский". The link of the interface's language now is bold in
// the accent; there is no Ukrainian link, so under Ukrainian neither is.
class KavLoginLangFooter final : public QWidget {
    Q_OBJECT
public:
    explicit KavLoginLangFooter(QWidget *parent = nullptr);
    void setActive(UiLanguage language);
    void setScale(qreal scale);
    KavLoginTextLink *english() const { return english_; }
    KavLoginTextLink *russian() const { return russian_; }

signals:
    void chosen(const QString &code);

private:
    void restyle();

    UiLanguage active_ = UiLanguage::English;
    qreal scale_ = 1;
    KavLoginTextLink *english_;
    KavToneLabel *dot_;
    KavLoginTextLink *russian_;
};

// "Varnel" in the text colour and its suffix in the card's accent, one bold line.
class KavLoginWordmark final : public QWidget {
    Q_OBJECT
public:
    explicit KavLoginWordmark(QWidget *parent = nullptr);
    void setScale(qreal scale);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;
    qreal scale_ = 1;
};

} // namespace varnel::ui
