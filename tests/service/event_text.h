/*
 * Turns an XmppEvent or an InboundPresence into a single line of text that can be compared. Each
 * describe() overload starts a FieldWriter with the kind and passes the fields through it one by
 * one; the writer appends to one growing string, which result() hands back. Absent optionals and
 * false flags leave no trace, so an expected text names only what is present. The order of the
 * calls is the order in the text, so moving one changes the strings that expectations must match.
 */
#pragma once
// One-line text forms of service records, so fixture tables can say what they expect: the kind,
// then every field that is set, in record order. Texts are quoted, flags appear by name when set.

#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/xmpp_event.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace varnel::test {

// Escapes quotes, backslashes and newlines, so a value can neither end its own quotes early nor
// break the line: a"b becomes "a\"b".
inline QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out + u'"';
}

class FieldWriter {
public:
    explicit FieldWriter(const QString &kind) : text_(kind) {}
    // An optional holding an empty string is still set and comes out as name="", which keeps it
    // apart from an absent one.
    void text(const char *name, const std::optional<QString> &value)
    {
        if (value)
            add(name, quoted(*value));
    }
    void number(const char *name, const std::optional<qint64> &value)
    {
        if (value)
            add(name, QString::number(*value));
    }
    void flag(const char *name, bool value)
    {
        if (value)
            text_ += u' ' + QLatin1String(name);
    }
    // A set but empty list gives name=[], an absent one nothing. Items are quoted one by one, so a
    // comma inside an item cannot pass for a separator: a and b,c give ["a","b,c"].
    void list(const char *name, const std::optional<QStringList> &value)
    {
        if (!value)
            return;
        QStringList items;
        for (const QString &item : *value)
            items.append(quoted(item));
        add(name, u'[' + items.join(u',') + u']');
    }
    QString result() const { return text_; }

private:
    void add(const char *name, const QString &value) { text_ += u' ' + QLatin1String(name) + u'=' + value; }
    QString text_;
};

inline QString describe(const XmppEvent &e)
{
    FieldWriter w(xmppEventTypeName(e.type));
    w.text("jid", e.jid);
    w.text("body", e.body);
    w.text("id", e.id);
    w.text("originId", e.originId);
    w.text("localId", e.localId);
    w.text("replyTo", e.replyTo);
    w.text("mediaUrl", e.attachment.url);
    w.text("mediaMime", e.attachment.mime);
    w.number("mediaWidth", e.attachment.width);
    w.number("mediaHeight", e.attachment.height);
    w.text("mediaKey", e.attachment.key);
    w.text("mediaNonce", e.attachment.nonce);
    w.text("mediaSha256", e.attachment.sha256);
    w.text("mediaName", e.attachment.name);
    w.number("mediaSize", e.attachment.size);
    w.text("mamId", e.mamId);
    w.flag("online", e.online);
    w.flag("outgoing", e.outgoing);
    w.flag("isEdit", e.isEdit);
    w.number("serverTs", e.serverTs);
    w.flag("fromArchive", e.fromArchive);
    w.flag("receiptRequested", e.receiptRequested);
    w.text("forwardFromName", e.forwardFromName);
    w.text("forwardFromChat", e.forwardFromChat);
    w.text("forwardBody", e.forwardBody);
    w.number("count", e.count);
    w.list("emojis", e.emojis);
    w.number("deletedAt", e.deletedAt);
    w.number("revision", e.revision);
    return w.result();
}

inline QString describe(const InboundPresence &p)
{
    // Any kind other than subscribeRequest is written as presence.
    FieldWriter w(p.kind == InboundPresence::Kind::subscribeRequest ? QStringLiteral("subscribe")
                                                                    : QStringLiteral("presence"));
    w.text("peer", p.peer);
    w.flag("online", p.online);
    w.flag("clearExtended", p.clearExtended);
    w.text("show", p.show);
    w.text("standardId", p.standardId);
    w.text("statusText", p.statusText);
    w.flag("birthday", p.birthday);
    w.text("xstatusDesc", p.xstatusDesc);
    w.text("xstatusId", p.xstatusId);
    w.text("mood", p.mood);
    w.text("moodText", p.moodText);
    return w.result();
}

} // namespace varnel::test
