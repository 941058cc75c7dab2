/*
 * Connects the chat logic to the running XMPP service: calls made through the ChatBlocService
 * interface go to the service itself or to the part of it that does the work, such as message
 * operations, archive sync, deletion sync or read marks. In the other direction the service's
 * signals are passed on as the interface's own. The adapter keeps no chat state, so an answer
 * reflects the service at the moment of the call. Tasks are handed back as they come, and the
 * caller awaits them.
 */
#include "varnel/core/chat/chat_bloc_service.h"

#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/inbound/inbound_dispatcher.h"
#include "varnel/service/inbound/push_inbox.h"
#include "varnel/service/outbound/message_operations.h"
#include "varnel/service/xmpp_service.h"

namespace varnel {

// The service is held by reference and not owned, so it has to outlive this object.
XmppChatBlocService::XmppChatBlocService(XmppService &service, QObject *parent)
    : ChatBlocService(parent), service_(service)
{
    // Signals are joined directly to signals, with no slot between, so listeners of the interface
    // need not know the service. Qt drops the connections when either object is destroyed.
    connect(&service_, &XmppService::events, this, &ChatBlocService::events);
    connect(&service_, &XmppService::state, this, &ChatBlocService::state);
    connect(&service_, &XmppService::archiveSyncing, this, &ChatBlocService::archiveSyncing);
}

sorvo::Clock &XmppChatBlocService::clock() const
{
    return service_.clock();
}

QString XmppChatBlocService::ownBareJid() const
{
    return service_.ownBareJid();
}

QString XmppChatBlocService::normalizeJid(const QString &text) const
{
    return service_.normalizeJid(text);
}

bool XmppChatBlocService::isSelf(const QString &text) const
{
    return service_.isSelf(text);
}

bool XmppChatBlocService::isSessionReady() const
{
    return service_.isSessionReady();
}

bool XmppChatBlocService::inBackgroundSync() const
{
    return service_.inBackgroundSync();
}

int XmppChatBlocService::archiveSyncDepth() const
{
    // The depth is kept by the archive sync, not by the service object itself.
    return service_.archiveSync().depth();
}

QCoro::Task<ChatMessage> XmppChatBlocService::sendMessage(QString to, QString body,
                                                          std::optional<QString> replyToStanzaId)
{
    // The reply target travels inside the options; without one it stays empty and the message goes
    // out as an ordinary one.
    SendOptions options;
    options.replyToStanzaId = std::move(replyToStanzaId);
    return service_.sendMessage(std::move(to), std::move(body), std::move(options));
}

void XmppChatBlocService::resendMessage(ChatMessage message)
{
    service_.resendMessage(std::move(message));
}

void XmppChatBlocService::flushPendingForPeer(QString peer)
{
    service_.flushPendingForPeer(std::move(peer));
}

QCoro::Task<> XmppChatBlocService::editMessage(QString peer, QString newBody, QString targetId, QString localId)
{
    // This is a plain function that returns the inner task, not a coroutine. The arguments are
    // moved straight into the call, and a failure inside the task reaches whoever awaits it.
    return service_.messageOperations().editMessage(std::move(peer), std::move(newBody), std::move(targetId),
                                                    std::move(localId));
}

QCoro::Task<ChatMessage> XmppChatBlocService::deleteMessage(QString peer, ChatMessage message)
{
    return service_.messageOperations().deleteMessage(std::move(peer), std::move(message));
}

void XmppChatBlocService::sendReaction(QString peer, QString messageId, QStringList emojis, qint64 madeAt)
{
    // madeAt is passed on unchanged, so the time of the reaction is the caller's choice.
    service_.messageOperations().sendReaction(std::move(peer), std::move(messageId), std::move(emojis), madeAt);
}

QCoro::Task<ChatMessage> XmppChatBlocService::forwardMessage(QString target, ChatMessage message, QString body,
                                                             QString comment, QString fromChat, QString fromName)
{
    return service_.messageOperations().forwardMessage(std::move(target), std::move(message), std::move(body),
                                                       std::move(comment), std::move(fromChat), std::move(fromName));
}

QCoro::Task<> XmppChatBlocService::deleteConversation(QString jid)
{
    return service_.deletionSync().deleteConversation(std::move(jid));
}

void XmppChatBlocService::subscribePresence(QString jid)
{
    service_.subscribePresence(jid);
}

void XmppChatBlocService::sendChatState(QString to, QString state)
{
    service_.sendChatState(to, state);
}

QCoro::Task<bool> XmppChatBlocService::peerHasE2eDevice(QString jid, bool refresh)
{
    // The caller decides through refresh how the device question is asked; nothing is remembered
    // here between calls.
    return service_.e2e().peerHasDevice(std::move(jid), refresh);
}

QCoro::Task<> XmppChatBlocService::ingestPushInbox()
{
    return service_.pushInbox().ingestPushInbox();
}

void XmppChatBlocService::setActiveConversation(std::optional<QString> jid)
{
    // An empty value means that no chat is open, which is what ChatBloc::closeChat passes.
    service_.archiveSync().setActiveConversation(std::move(jid));
}

void XmppChatBlocService::setConversationInSight(bool inSight)
{
    // Goes to the same archive sync as the active conversation, but separately, because a chat can
    // stay open while its view is out of sight.
    service_.archiveSync().setConversationInSight(inSight);
}

QCoro::Task<bool> XmppChatBlocService::requestHistory(ArchiveHistoryRequest request)
{
    return service_.archiveSync().requestHistory(std::move(request));
}

std::optional<qint64> XmppChatBlocService::archiveTailTsFor(const QString &jid) const
{
    // Answered by the inbound dispatcher rather than the archive sync. The result may be empty,
    // and ChatBloc::syncAnchor then relies on its other candidates.
    return service_.dispatcher().archiveTailTsFor(jid);
}

QCoro::Task<> XmppChatBlocService::reconcileLocalDeletion(QString jid)
{
    return service_.deletionSync().reconcileLocalDeletion(std::move(jid));
}

void XmppChatBlocService::markRead(QString peer, QString messageId)
{
    // Returns nothing to wait for, unlike fanoutRead below, whose task the caller has to run.
    service_.readMarks().markRead(peer, messageId);
}

QCoro::Task<> XmppChatBlocService::fanoutRead(QString peer)
{
    return service_.readMarks().fanoutRead(std::move(peer));
}

} // namespace varnel
