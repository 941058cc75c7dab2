#pragma once
// The context menus of a conversation: a popup that stays attached to a control and closes on a
// press elsewhere, and the menu of actions on one conversation that goes in it.
//
// At most one linked popup exists in the whole process: showing one removes the one before,
// without calling that one's closed callback. A press outside the popup closes it and still
// reaches what was pressed (the popup never swallows it): a primary mouse press, a touch once the
// finger that opened the popup has had 400 ms to lift, or a press of any other pointer. A
// secondary click elsewhere leaves it open. Presses on the popup itself only reach the popup.
//
// GUI thread only. The popup is a child of the anchor's window and is deleted on the next turn of
// the event loop after it closes.

#include "sorvo/async/clock.h"
#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

class KavLinkedPopup final : public QWidget {
    Q_OBJECT
public:
    // The popup's close callback, handed to the body's builder.
    using Close = std::function<void()>;
    using Builder = std::function<QWidget *(QWidget *parent, Close close)>;

    KavLinkedPopup(QWidget *anchor, QPoint offset, std::function<void()> onClosed, sorvo::Clock &clock);
    ~KavLinkedPopup() override;

    QWidget *anchor() const { return anchor_; }
    QWidget *body() const { return body_; }
    bool isClosed() const { return closed_; }

    // The close callback: once only; clears the process's slot when this popup holds it, removes
    // the popup, then calls the closed callback.
    void closePopup();
    // Removes the popup without the closed callback; closePopup() does nothing afterwards.
    void remove();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int margin() const;
    friend KavLinkedPopup *showKavLinkedPopup(QWidget *, QWidget *, QPoint, const Builder &, std::function<void()>,
                                              sorvo::Clock &);
    void setBody(QWidget *body);
    void follow();
    bool pressIsInside(QObject *watched, QPointF globalPos) const;
    bool pressCloses(QEvent *event) const;
    bool touchIsFresh() const;

    QPointer<QWidget> anchor_;
    QPoint offset_;
    std::function<void()> onClosed_;
    sorvo::Clock &clock_;
    std::chrono::milliseconds openedAt_;
    QPointer<QWidget> body_;
    bool closed_ = false;
};

// Shows a popup at `offset` from the anchor's top-left corner, in the window of `context`, with
// the body the builder makes (it gets the popup as parent and the close callback). `onClosed`
// runs after the popup closed itself, never after a dismissal.
KavLinkedPopup *showKavLinkedPopup(QWidget *context, QWidget *anchor, QPoint offset,
                                   const KavLinkedPopup::Builder &builder, std::function<void()> onClosed = {},
                                   sorvo::Clock &clock = sorvo::Clock::system());
// Removes the active linked popup, if any, without its closed callback.
void dismissActiveLinkedPopup();
KavLinkedPopup *activeLinkedPopup();

// One row of a context menu: a line icon, a gap and the label, on a rounded hover tint.
class KavContextMenuRow final : public KavPaintedButton {
    Q_OBJECT
public:
    KavContextMenuRow(QString icon, QString label, std::function<void()> onTap, std::optional<QColor> color = {},
                      bool emphasis = false, QWidget *parent = nullptr);

    QString label() const { return label_; }
    bool emphasis() const { return emphasis_; }
    bool isHovered() const { return isOver(); }
    void setLabel(const QString &label, bool emphasis);
    void setColor(std::optional<QColor> color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;

    QString icon_;
    QString label_;
    std::function<void()> onTap_;
    std::optional<QColor> color_;
    bool emphasis_;
};

struct KavChatActionMenuConfig {
    bool canVerify = false;
    std::function<void()> onVerify;
    bool canCall = false;
    std::function<void()> onCall;
    std::function<void()> onDelete;
    std::function<void()> onClose;
};

// "Call", "Verify key" and "Delete chat", each shown only when it can run. Every action closes the
// menu before it runs. Delete asks for a second click within three seconds: the first click arms
// the row ("Click again"), and it disarms by itself when the three seconds pass.
class KavChatActionMenu final : public QWidget {
    Q_OBJECT
public:
    KavChatActionMenu(KavChatActionMenuConfig config, UiLanguage language, QWidget *parent = nullptr,
                      sorvo::Clock &clock = sorvo::Clock::system());
    ~KavChatActionMenu() override;

    bool isArmed() const { return armed_; }
    KavContextMenuRow *callRow() const { return callRow_; }
    KavContextMenuRow *verifyRow() const { return verifyRow_; }
    KavContextMenuRow *deleteRow() const { return deleteRow_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onDelete();
    void close();
    void setArmed(bool armed);

    KavChatActionMenuConfig config_;
    UiLanguage language_;
    std::unique_ptr<sorvo::Timer> disarm_;
    bool armed_ = false;
    KavContextMenuRow *callRow_ = nullptr;
    KavContextMenuRow *verifyRow_ = nullptr;
    KavContextMenuRow *deleteRow_ = nullptr;
};

inline constexpr const UiText &kMenuCall = common_text::kCall;
inline constexpr const UiText &kMenuVerify = common_text::kVerifyKey;
inline constexpr const UiText &kMenuDelete = common_text::kDeleteChat;
inline constexpr const UiText &kMenuDeleteArmed = common_text::kClickAgain;

} // namespace varnel::ui
