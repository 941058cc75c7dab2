#pragma once
// The main pane of a demo workspace view: a header (close button below 1024 px, avatar, title,
// subtitle, the item's actions) over the open item, a contact's card, or a hint when nothing is
// open. Long-lived: a new item updates the texts of the widgets it already has.
//
// Every text is plain text. GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/demo/demo_workspace.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace varnel::ui {

class KavGlossyButton;

// The detail's texts: title, subtitle, the meta lines under the title and the body text.
QString workspaceDetailTitle(const WorkspaceItem &item);
QString workspaceDetailSubtitle(const WorkspaceItem &item);
QStringList workspaceDetailMetas(const WorkspaceItem &item, UiLanguage language);
QString workspaceDetailBody(const WorkspaceItem &item);
QString workspaceKindTitle(WorkspaceKind kind, UiLanguage language);
QString agentMailActionLabel(AgentMailAction action, UiLanguage language);

// A square glyph button of the pane headers: 32 px with an 18-px line icon and a tooltip.
class KavWorkspaceIconButton final : public KavPaintedButton {
    Q_OBJECT
public:
    KavWorkspaceIconButton(QString glyph, QWidget *parent = nullptr);
    QString glyph() const { return glyph_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString glyph_;
};

// The agent's action as a small pill above the title: red for "forward", green otherwise.
class KavAgentMailTag final : public QWidget {
    Q_OBJECT
public:
    explicit KavAgentMailTag(QWidget *parent = nullptr);
    void setAction(AgentMailAction action, UiLanguage language);
    AgentMailAction action() const { return action_; }
    QString label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AgentMailAction action_ = AgentMailAction::info;
    QString label_;
};

class KavContactDetail final : public QWidget {
    Q_OBJECT
public:
    explicit KavContactDetail(QWidget *parent = nullptr);
    void setContact(const ContactItem &contact, UiLanguage language);
    void setOnMessage(std::function<void()> onMessage) { onMessage_ = std::move(onMessage); }
    QString nameText() const;
    QStringList lines() const;
    QAbstractButton *messageButton() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ContactItem contact_;
    QLabel *name_;
    QLabel *address_;
    QLabel *role_;
    QLabel *status_;
    KavGlossyButton *message_;
    std::function<void()> onMessage_;
};

class KavWorkspaceDetail final : public QWidget {
    Q_OBJECT
public:
    explicit KavWorkspaceDetail(QWidget *parent = nullptr);

    void setKind(WorkspaceKind kind);
    void setItem(const std::optional<WorkspaceItem> &item);
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    // Given only for contacts (a chat with the contact) and for mail (a reply).
    void setOnMessage(std::function<void(const ContactItem &)> onMessage);
    void setOnReply(std::function<void()> onReply);
    // The window is narrower than the side-by-side layout's rail width: a close button shows.
    void setShowClose(bool show);
    void setLanguage(UiLanguage language);

    WorkspaceKind kind() const { return kind_; }
    const std::optional<WorkspaceItem> &item() const { return item_; }
    // What the header shows.
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    QString avatarText() const;
    QString avatarGlyph() const;
    QAbstractButton *closeButton() const { return close_; }
    // The header's action (message or reply); null when none shows.
    QAbstractButton *headerAction() const;
    // What the body shows.
    bool showsHint() const;
    QString hintText() const;
    KavContactDetail *contactDetail() const { return contact_; }
    KavAgentMailTag *agentTag() const { return tag_; }
    bool showsAgentTag() const;
    QStringList metaLines() const;
    QString bodyText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    WorkspaceKind kind_ = WorkspaceKind::mail;
    std::optional<WorkspaceItem> item_;
    UiLanguage language_ = UiLanguage::English;
    std::function<void()> onClose_;
    std::function<void(const ContactItem &)> onMessage_;
    std::function<void()> onReply_;
    QString title_;
    QString subtitle_;
    QWidget *header_;
    KavWorkspaceIconButton *close_;
    KavWorkspaceIconButton *message_;
    KavWorkspaceIconButton *reply_;
    QStackedWidget *pages_;
    QLabel *hint_;
    KavContactDetail *contact_;
    QScrollArea *scroll_;
    KavAgentMailTag *tag_;
    QLabel *itemTitle_;
    QList<QLabel *> metas_;
    QWidget *bodyGap_;
    QLabel *body_;
};

} // namespace varnel::ui
