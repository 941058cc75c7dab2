#pragma once
// The composer's small pieces: the send button, the auto-growing plain-text input and the peer's
// typing line. Its square icon button lives with the shared controls, since the chat header uses it too.

#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/kit/kav_animation.h"

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;

namespace varnel::ui {

// The accent square with a paper plane, or a check mark while a message is corrected.
class KavSendButton : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavSendButton(QWidget *parent = nullptr);
    void setEditing(bool editing);
    bool isEditing() const { return editing_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool editing_ = false;
};

// Plain text only, between the minimum and maximum height, taller text scrolling inside. Keys
// go to the key handler first; pasted or dropped content goes to the paste handler first, and
// whatever it leaves is inserted as plain text.
class KavComposerInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit KavComposerInput(QWidget *parent = nullptr);

    // True when the key was consumed.
    void setKeyHandler(std::function<bool(QKeyEvent *)> handler) { keyHandler_ = std::move(handler); }
    // True when the handler took the content (an image staged).
    void setPasteHandler(std::function<bool(const QMimeData *)> handler) { pasteHandler_ = std::move(handler); }
    // An input method is composing text: Enter belongs to it.
    bool isComposingText() const { return composing_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The text's inset and the heights the field keeps between (taller text scrolls inside).
    void setContentPadding(const QMargins &padding);
    void setHeightRange(int minHeight, int maxHeight);
    // The placeholder, repainted at once: the base class repaints only when the hint appears or
    // goes, so a new hint over an empty field would wait for an unrelated paint.
    void setHint(const QString &hint);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void fitHeight();

    std::function<bool(QKeyEvent *)> keyHandler_;
    std::function<bool(const QMimeData *)> pasteHandler_;
    bool composing_ = false;
    QMargins padding_;
    int minHeight_;
    int maxHeight_;
};

// "<name> typing" with three hopping dots; none fades it out. The dots hop on a repeating
// 1200 ms cycle of the animation clock, each 0.15 of a cycle behind the one before.
class KavComposerTyping : public QWidget {
    Q_OBJECT
public:
    explicit KavComposerTyping(QWidget *parent = nullptr);
    void setLabel(const std::optional<QString> &label);
    QString label() const { return label_.value_or(QString()); }
    QSize sizeHint() const override;
    // How far dot i (0..2) rises now, in pixels, and the line's opacity.
    qreal dotRise(int index) const;
    qreal opacity() const;
    // The rise of a dot at phase p of its cycle, 0..1.
    static qreal hop(qreal phase);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::optional<QString> label_;
    QString shown_; // kept while the line fades out
    KavAnimation cycle_;
    KavAnimation fade_;
};

} // namespace varnel::ui
