#pragma once
// What a person had written in a chat and not sent: the text, the message it answers or
// corrects, and the staged files with their caption. The composer keeps one per chat when the
// chat closes or another opens, and puts it back when the chat opens again, so nothing typed
// goes away unseen. One store per signed-in account, in memory for the session.

#include "varnel/store/chat_message.h"
#include "varnel/ui/composer/kav_attach.h"

#include <QHash>
#include <QObject>

#include <optional>

namespace varnel::ui {

struct KavComposerDraft {
    QString text;
    std::optional<ChatMessage> replyingTo;
    std::optional<ChatMessage> editingMessage;
    QList<AttachPick> files;
    QString caption;

    bool isEmpty() const
    {
        return text.trimmed().isEmpty() && !replyingTo && !editingMessage && files.isEmpty() &&
               caption.trimmed().isEmpty();
    }
};

class KavComposerDrafts final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Keeps the chat's draft; an empty one forgets what was kept.
    void keep(const QString &chatJid, KavComposerDraft draft);
    // The chat's draft, handed over once.
    std::optional<KavComposerDraft> take(const QString &chatJid);
    bool holds(const QString &chatJid) const { return drafts_.contains(chatJid); }

private:
    QHash<QString, KavComposerDraft> drafts_;
};

} // namespace varnel::ui
