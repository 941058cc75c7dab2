#pragma once
// The open conversation in the shell's main pane: the chat header at the top and the message
// viewport below it (the message list above the composer's place; over it, the search panel or,
// while search is closed, the key-change banner). The pane owns what the
// list, the viewport and the composer share for as long as it lives: the scroll controller and the send hand-off. It
// reads everything from the chat model and keeps no account data; switching to another conversation keeps the pane.

#include "varnel/core/account/safety_numbers.h"
#include "varnel/core/chat/chat_state.h"
#include "varnel/core/media/attachment_opener.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_message_row_base.h"
#include "varnel/ui/controls/ui_language.h"

#include "sorvo/async/clock.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace varnel::ui {

class KavChatHeader;
class KavChatMessageList;
class KavChatPane;
class KavChatSearchPanel;
class KavComposerSlot;
class KavMediaLightbox;
class KavKeyChangeSlot;
class KavMsgViewport;
class KavRoute;
class KavSafetyNumberPanel;
class MessageListScrollController;
class SendHandoff;

struct KavChatPaneInputs {
    KavChatModel *model = nullptr; // outlives the pane
    std::function<void()> onClose;
    bool skipEnterAnimation = false;
    UiLanguage language = UiLanguage::English;
    sorvo::Clock *clock = &sorvo::Clock::system();
    KavMessageRowFactory rowFactory;
    // The shell's Escape chain: a panel over the conversation is on it while it is open.
    std::function<int(std::function<bool()> closer)> registerEscOverlay;
    std::function<void(int handle)> unregisterEscOverlay;
    // The account's encryption seam: the header's verify and the key-change banner above the
    // messages open the safety-number panel over it. None hides both.
    std::shared_ptr<SafetyNumberSource> safetyNumbers;
    // What other parts of the window provide for the header; none hides the action.
    std::function<void(const QString &jid, const QString &label)> startCall;
    std::function<void(const ChatState &state, const QString &title)> showGroupMembers;
    // A row's Forward action; none leaves it out.
    std::function<void(const ChatMessage &message)> onForward;
    // The picture viewer's save, through the account's media; none: the viewer's own.
    std::function<QCoro::Task<ChatDownloadResult>(ChatAttachment attachment)> saveMedia;
    // Builds the composer the pane places in its composer slot, with the pane already standing;
    // the composer's library provides it, so this one need not know it. None leaves the slot
    // empty at its resting height.
    std::function<QWidget *(KavChatPane &pane)> makeComposer;
};

class KavChatPane final : public QWidget {
    Q_OBJECT
public:
    explicit KavChatPane(KavChatPaneInputs inputs, QWidget *parent = nullptr);
    ~KavChatPane() override;

    // The header's nudge: "*nudge*" to the open chat.
    void sendNudge();
    // The list, the header, the panels and (through languageChanged) the composer follow at once.
    void setLanguage(UiLanguage language);

    // The in-chat search: open (or, when open, focus its field), close, or the header's toggle.
    // The shell's find requests come here.
    void openSearch();
    void closeSearch();
    void toggleSearch();
    bool isSearchOpen() const;
    KavChatSearchPanel *searchPanel() const;
    // The safety-number panel over the messages (not over the window): the list under it still
    // scrolls and the search still opens while the person compares the numbers. Opened from the
    // header's verify and from the key-change banner; closed by its own close, a verification,
    // Escape and a switch of chats.
    void openVerify();
    void closeVerify();
    KavSafetyNumberPanel *safetyPanel() const;
    KavChatHeader *header() const { return header_; }

    KavChatMessageList *list() const { return list_; }
    // A short notice over the window ("Copied to clipboard"); a newer one replaces the one showing.
    void showNotice(const QString &text);
    // A row's picture tapped: the full-window viewer over the window, on that picture.
    void openMediaLightbox(const KavMediaOpenRequest &request);
    // The viewer while it is open.
    KavMediaLightbox *mediaLightbox() const;
    KavMsgViewport *viewport() const { return viewport_; }
    KavComposerSlot *composerSlot() const { return composer_; }
    // The strip that warns of the peer's changed key; none without the encryption seam.
    KavKeyChangeSlot *keyChangeSlot() const { return keyChange_; }
    MessageListScrollController &scrollController() const { return *scroll_; }
    SendHandoff &sendHandoff() const { return *handoff_; }
    KavChatModel &model() const { return *inputs_.model; }
    sorvo::Clock &clock() const { return *inputs_.clock; }
    UiLanguage language() const { return inputs_.language; }
    QString title() const;
    // Readies a pane made ahead of the first chat for its first showing, in short steps from 0,
    // each for a turn of its own; false once nothing is left. What the first showing of a pane
    // in this process would pay once (the style's polish, the layout at its place's size, the
    // pictures of the header, the frame and the composer, the fonts' shapes and glyphs, the
    // bubbles of each kind of row) is paid hidden, off screen; nothing of the pane's state or
    // of the chat changes.
    bool prepareFirstShowing(int step);

signals:
    // The pane's parts made by others (the composer) follow the pane's language by this.
    void languageChanged(varnel::ui::UiLanguage language);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<KavMediaLightbox> lightbox_;
    void place();
    void refreshHeader();
    // The day of a search hit, in the pane's language.
    std::function<QString(qint64)> searchDayLabel() const;
    std::optional<QString> activeJid() const;

    KavChatPaneInputs inputs_;
    std::unique_ptr<MessageListScrollController> scroll_;
    std::unique_ptr<SendHandoff> handoff_;
    KavChatHeader *header_ = nullptr;
    QPointer<KavChatSearchPanel> search_;
    int searchEscHandle_ = 0;
    QPointer<KavSafetyNumberPanel> verify_;
    int verifyEscHandle_ = 0;
    QString verifyJid_;
    KavChatMessageList *list_ = nullptr;
    KavComposerSlot *composer_ = nullptr;
    KavMsgViewport *viewport_ = nullptr;
    KavKeyChangeSlot *keyChange_ = nullptr;
    bool selfChat_ = false;
    QString label_;
    std::unique_ptr<sorvo::Timer> noticeTimer_;
    QPointer<KavRoute> notice_;
};

} // namespace varnel::ui
