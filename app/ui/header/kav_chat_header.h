#pragma once
// The bar at the top of the open conversation: its avatar, its title with the peer's x-status
// icons, a status line, and a row of buttons (close in narrow windows, nudge, members, search,
// call, and a more button with call, verify and delete).
//
// The header is a view: it shows a KavChatHeaderModel (what chatHeaderModelFor selects of the
// chat state) and calls back for every action. Which buttons show follows from the model and
// from which callbacks were given: nudge, call and verify never in the self chat, call and verify
// never in a group, members only in a group, and no more menu in the self chat. A callback that
// was not given hides its button, so an action the program has not wired never shows as a dead
// button. The title, the status line and the x-status texts are peer text: they are painted as
// plain text, never read as markup.

#include "varnel/core/chat/chat_state.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/ui_language.h"

#include "sorvo/async/clock.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace varnel::ui {

class KavComposerIconButton;
class KavLinkedPopup;
class KavMsgAvatar;
class KavStatusHint;
class KavXStatusInline;

struct KavChatHeaderModel {
    // The conversation's label; the caller puts the localised "Saved messages" there for the
    // self chat.
    QString title;
    bool isSelf = false;
    bool isGroup = false;
    // Only for an online one-to-one peer (the table's rows live as long as the process).
    const XStatusAsset *xstatus = nullptr;
    bool birthday = false;
    QString statusText;
    QString xstatusDesc;
    // Self chat: empty. Group: the subject, " · " and the count of loaded messages. One-to-one:
    // the peer's trimmed status text.
    QString statusLine;
    // Without a connection the status line says so instead: what is sent now goes once it is back.
    bool disconnected = false;

    bool operator==(const KavChatHeaderModel &) const = default;
};

// What the header shows of `state` for the open chat, shown under `title`.
KavChatHeaderModel chatHeaderModelFor(const ChatState &state, const QString &title, UiLanguage language);

// One line of plain text cut with an ellipsis at the right.
class KavElidedLine final : public QWidget {
    Q_OBJECT
public:
    KavElidedLine(qreal pixelSize, int weight, std::function<QColor()> color, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return text_; }
    // The text as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    std::function<QColor()> color_;
};

// The more button and its menu in an overlay under it. Pressing the button while the menu is
// open closes it; the menu never opens twice.
class KavMoreChatMenu final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        std::function<void()> onDelete;
        bool canVerify = false;
        std::function<void()> onVerify;
        bool canCall = false;
        std::function<void()> onCall;
    };

    KavMoreChatMenu(UiLanguage language, sorvo::Clock &clock, QWidget *parent = nullptr);
    ~KavMoreChatMenu() override;

    void setConfig(Config config);
    void setLanguage(UiLanguage language);

    bool isOpen() const { return open_; }
    KavComposerIconButton *button() const { return button_; }
    KavLinkedPopup *popup() const;
    // The button's action.
    void toggle();
    void close();

    QSize sizeHint() const override;

private:
    void insertOverlay();

    UiLanguage language_;
    sorvo::Clock &clock_;
    Config config_;
    KavComposerIconButton *button_;
    QPointer<KavLinkedPopup> popup_;
    bool open_ = false;
    // The press that reached the button is the one that just closed the menu.
    bool closedByThisPress_ = false;
    bool swallowClick_ = false;
};

struct KavChatHeaderInputs {
    std::function<void()> onClose;
    std::function<void()> onNudge;
    std::function<void()> onVerify;
    std::function<void()> onCall;
    std::function<void()> onSearch;
    std::function<void()> onMembers;
    std::function<void()> onDelete;
    UiLanguage language = UiLanguage::English;
    sorvo::Clock *clock = &sorvo::Clock::system();
};

class KavChatHeader final : public QWidget {
    Q_OBJECT
public:
    explicit KavChatHeader(KavChatHeaderInputs inputs, QWidget *parent = nullptr);
    ~KavChatHeader() override;

    void setModel(const KavChatHeaderModel &model);
    const KavChatHeaderModel &model() const { return model_; }
    void setSearchOpen(bool open);
    bool searchOpen() const { return searchOpen_; }
    void setLanguage(UiLanguage language);

    // The title as shown ("# " before a group's name).
    QString titleText() const;
    QString statusLineText() const;
    KavComposerIconButton *closeButton() const { return close_; }
    bool closeShown() const { return closeSlot_->isVisibleTo(this); }
    KavComposerIconButton *nudgeButton() const { return nudge_; }
    KavComposerIconButton *membersButton() const { return members_; }
    KavComposerIconButton *searchButton() const { return search_; }
    KavComposerIconButton *callButton() const { return call_; }
    KavMoreChatMenu *moreMenu() const { return more_; }
    KavMsgAvatar *avatar() const { return avatar_; }
    KavXStatusInline *xstatusInline() const { return xstatus_; }
    KavStatusHint *statusHint() const { return statusHint_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void refreshTexts();
    void refreshCloseButton();
    void placeAvatar();
    void followWindow();

    KavChatHeaderInputs inputs_;
    KavChatHeaderModel model_;
    bool searchOpen_ = false;
    QPointer<QWidget> window_;

    QWidget *closeSlot_ = nullptr;
    KavComposerIconButton *close_ = nullptr;
    QWidget *avatarSlot_ = nullptr;
    KavMsgAvatar *avatar_ = nullptr;
    bool avatarBookmark_ = false;
    bool avatarHash_ = false;
    KavElidedLine *title_ = nullptr;
    KavXStatusInline *xstatus_ = nullptr;
    KavElidedLine *status_ = nullptr;
    KavStatusHint *statusHint_ = nullptr;
    KavComposerIconButton *nudge_ = nullptr;
    KavComposerIconButton *members_ = nullptr;
    KavComposerIconButton *search_ = nullptr;
    KavComposerIconButton *call_ = nullptr;
    KavMoreChatMenu *more_ = nullptr;
};

} // namespace varnel::ui
