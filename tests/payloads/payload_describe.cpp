/*
 * Turns a payload object into compact text: a type name followed by its fields as name=value.
 * describePayload finds the concrete type by trying casts in turn, gathers the fields in a Parts
 * and hands nested structures to the helpers above it. Pubsub items and commands carry payloads of
 * their own, so those paths call describePayload again and the text nests. Depending on the field,
 * a missing value is either left out or shown as a dash, while a value that is present but empty
 * can show as a pair of quotes. Nothing is kept between calls, and the order of the fields is the
 * order of the calls.
 */
#include "payload_describe.h"

#include "sorvo/plugins/command.h"
#include "sorvo/plugins/delay.h"
#include "sorvo/plugins/disco.h"
#include "sorvo/plugins/form.h"
#include "sorvo/plugins/forwarded.h"
#include "sorvo/plugins/id.h"
#include "sorvo/plugins/inbox.h"
#include "sorvo/plugins/mam.h"
#include "sorvo/plugins/mood.h"
#include "sorvo/plugins/pubsub.h"
#include "sorvo/plugins/push.h"
#include "sorvo/plugins/rsm.h"
#include "sorvo/plugins/tune.h"
#include "sorvo/plugins/vcard4.h"
#include "sorvo/plugins/version.h"

#include <QStringList>

using namespace sorvo;

namespace {

// Only empty text gets quotes, which keeps "present but empty" apart from "absent". Other text
// passes through unescaped, so the result suits reading and exact comparison, not parsing back.
QString quoted(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("\"\"") : text;
}

// Collects "name=value" parts.
class Parts {
public:
    // The head is the type name that opens the summary; it stands alone when no field is added.
    explicit Parts(QString head) : head_(std::move(head)) {}

    // An absent value leaves no trace, while an empty one shows as name="".
    Parts &text(const char *name, const std::optional<QString> &value)
    {
        if (value)
            add(name, quoted(*value));
        return *this;
    }
    // A field whose absence is worth stating.
    Parts &textOrDash(const char *name, const std::optional<QString> &value)
    {
        // Three cases stay apart: absent gives a dash, empty gives a pair of quotes, and other
        // text shows as it is.
        add(name, value ? quoted(*value) : QStringLiteral("-"));
        return *this;
    }
    // Zero is a value and is printed; only an absent number is left out.
    Parts &number(const char *name, const std::optional<qint64> &value)
    {
        if (value)
            add(name, QString::number(*value));
        return *this;
    }
    // Writes false as well as true. Callers that want to mention only a set flag test it first, as
    // describeField does for required.
    Parts &flag(const char *name, bool value)
    {
        add(name, value ? QStringLiteral("true") : QStringLiteral("false"));
        return *this;
    }
    // An empty list still prints as name=[], so callers that want it hidden check for that
    // themselves.
    Parts &list(const char *name, const QStringList &values)
    {
        QStringList shown;
        for (const QString &value : values)
            shown.append(quoted(value));
        add(name, QLatin1Char('[') + shown.join(QLatin1Char(',')) + QLatin1Char(']'));
        return *this;
    }
    // Takes text that is already described, such as a braced summary or a joined list. Unlike
    // text(), it does not turn an empty value into quotes.
    Parts &raw(const char *name, const QString &value)
    {
        add(name, value);
        return *this;
    }
    // The separating space is added only when there are parts, so a payload without fields reads
    // "RSMSet" with no trailing blank.
    QString str() const { return parts_.isEmpty() ? head_ : head_ + QLatin1Char(' ') + parts_.join(QLatin1Char(' ')); }

private:
    void add(const char *name, const QString &value)
    {
        parts_.append(QString::fromLatin1(name) + QLatin1Char('=') + value);
    }

    QString head_;
    QStringList parts_;
};

// A nested summary contains spaces itself, so the braces show where it ends and the outer fields
// go on, as in set={RSMSet max=10} complete=true.
QString braces(const QString &summary)
{
    return QLatin1Char('{') + summary + QLatin1Char('}');
}

// A null pointer gives the word null, so callers may pass an optional node without testing it, as
// the MAMMetadata case does. For a real node it shows the name, the attributes and the text
// content.
QString describeNode(const NodePtr &node)
{
    if (!node)
        return QStringLiteral("null");
    Parts parts(QStringLiteral("Node ") + node->name());
    // The part is named "@" and the attribute sits in its value, so an attribute id of 5 reads
    // @=id:5.
    for (const auto &[name, value] : node->attributes())
        parts.raw("@", name + QLatin1Char(':') + quoted(value));
    // Absent and empty content are treated alike here: neither is shown.
    if (node->content() && !node->content()->isEmpty())
        parts.text("content", node->content());
    return braces(parts.str());
}

QString describeNodes(const QList<NodePtr> &nodes)
{
    QStringList out;
    for (const NodePtr &node : nodes)
        out.append(describeNode(node));
    return QLatin1Char('[') + out.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Returns its text already in braces, so callers pass it to raw() or join it without adding more.
// Only what the field actually has is listed.
QString describeField(const Field &field)
{
    Parts parts(QStringLiteral("Field"));
    parts.text("var", field.var).text("label", field.label).text("desc", field.description);
    if (field.type)
        parts.raw("type", toString(*field.type));
    if (field.required)
        parts.flag("required", true);
    if (!field.values.isEmpty())
        parts.list("values", field.values);
    QStringList options;
    // Each option reads label/value with a dash for a missing half, so a value of 1 without a
    // label gives -/1. The slash keeps every entry non-empty, so list() adds no quotes to it.
    for (const FieldOption &option : field.options)
        options.append(option.label.value_or(QStringLiteral("-")) + QLatin1Char('/') +
                       option.value.value_or(QStringLiteral("-")));
    if (!options.isEmpty())
        parts.list("options", options);
    return braces(parts.str());
}

// Returns no braces, unlike describeField, because a form can also be the outermost payload. Code
// that nests a form must wrap the result in braces().
QString describeForm(const Form &form)
{
    Parts parts(QStringLiteral("Form"));
    parts.raw("type", toString(form.type)).text("instructions", form.instructions);
    QStringList fields;
    for (const Field &field : form.fields)
        fields.append(describeField(field));
    parts.raw("fields", QLatin1Char('[') + fields.join(QLatin1Char(',')) + QLatin1Char(']'));
    if (form.reported)
        parts.raw("reported", describeField(*form.reported));
    return parts.str();
}

// In result set management an empty "before" asks for the last page, so before="" and no "before"
// at all mean different requests; text() keeps them apart.
QString describeSet(const RSMSet &set)
{
    Parts parts(QStringLiteral("RSMSet"));
    parts.number("max", set.max).text("after", set.after).text("before", set.before).text("first", set.first);
    parts.number("firstIndex", set.firstIndex).text("last", set.last).number("index", set.index);
    return parts.str();
}

QString describeForwarded(const Forwarded &forwarded)
{
    Parts parts(QStringLiteral("Forwarded"));
    if (forwarded.delay)
        parts.text("stamp", forwarded.delay->stamp);
    if (forwarded.message) {
        // The sender may be missing even when the message is there, so the address is read only
        // when present and is otherwise passed on as an absent value.
        parts.text("from", forwarded.message->from ? std::optional(forwarded.message->from->full()) : std::nullopt);
        parts.text("body", forwarded.message->body);
    }
    return parts.str();
}

QString describeItem(const PubSubItem &item)
{
    Parts parts(QStringLiteral("Item"));
    parts.text("id", item.id).text("publisher", item.publisher);
    // The payloads of an item go back through describePayload, so they read just as they would on
    // their own, apart from the braces.
    if (item.tune)
        parts.raw("tune", braces(describePayload(*item.tune)));
    if (item.mood)
        parts.raw("mood", braces(describePayload(*item.mood)));
    if (item.stanza)
        parts.raw("stanza", braces(describePayload(*item.stanza)));
    if (!item.nodes.isEmpty())
        parts.raw("nodes", describeNodes(item.nodes));
    return braces(parts.str());
}

QString describeRetract(const PubSubRetract &retract)
{
    Parts parts(QStringLiteral("Retract"));
    parts.text("id", retract.id).text("node", retract.node).text("notify", retract.notify);
    // describeItem has already put its braces on, so none are added here.
    if (retract.item)
        parts.raw("item", describeItem(*retract.item));
    return braces(parts.str());
}

// Describes lists grouped by node name as {node:[entry,entry],other:[entry]}. The caller passes
// the function for a single entry, which lets items and retracts share this; that function adds
// the braces around each entry.
template <class T, class F> QString describeMap(const NodeMap<T> &map, F describeEntry)
{
    QStringList out;
    for (const auto &[node, list] : map) {
        QStringList entries;
        for (const T &entry : list)
            entries.append(describeEntry(entry));
        // An empty node name shows as a pair of quotes, so the group does not begin with a bare
        // colon.
        out.append(quoted(node) + QStringLiteral(":[") + entries.join(QLatin1Char(',')) + QLatin1Char(']'));
    }
    return QLatin1Char('{') + out.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Meant for raw(): an absent address becomes a dash, so the field appears in every case.
QString describeJid(const std::optional<JabberID> &jid)
{
    return jid ? jid->full() : QStringLiteral("-");
}

} // namespace

// The first cast that matches decides the text. If one listed type ever derives from another, the
// derived one must be tested first, or it would be described as its base. A new type needs its own
// branch before the final return.
QString describePayload(const Stanza &payload)
{
    if (auto p = dynamic_cast<const DiscoInformation *>(&payload)) {
        Parts parts(QStringLiteral("DiscoInformation"));
        parts.text("node", p->node);
        QStringList identities;
        // Category, type and name are joined by slashes with a dash for a missing one, so a
        // desktop client without a name reads client/pc/-.
        for (const Identity &identity : p->identities)
            identities.append(identity.category.value_or(QStringLiteral("-")) + QLatin1Char('/') +
                              identity.type.value_or(QStringLiteral("-")) + QLatin1Char('/') +
                              identity.name.value_or(QStringLiteral("-")));
        QStringList features;
        for (const Feature &feature : p->features)
            features.append(feature.var ? quoted(*feature.var) : QStringLiteral("-"));
        // The entries are already in their final form, so the brackets are built here and passed
        // through raw(); a reply without identities or features shows [] for them.
        return parts.raw("identities", QLatin1Char('[') + identities.join(QLatin1Char(',')) + QLatin1Char(']'))
            .raw("features", QLatin1Char('[') + features.join(QLatin1Char(',')) + QLatin1Char(']'))
            .str();
    }
    if (auto p = dynamic_cast<const DiscoItems *>(&payload)) {
        Parts parts(QStringLiteral("DiscoItems"));
        parts.text("node", p->node);
        QStringList items;
        // A bar separates the three values because an address may contain a slash itself:
        // a@b/c|-|- is one address without node or name.
        for (const DiscoItem &item : p->items)
            items.append(item.jid.value_or(QStringLiteral("-")) + QLatin1Char('|') +
                         item.node.value_or(QStringLiteral("-")) + QLatin1Char('|') +
                         item.name.value_or(QStringLiteral("-")));
        return parts.raw("items", QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']')).str();
    }
    // All three fields appear even when missing, so an empty reply reads softwareName=- version=-
    // os=-.
    if (auto p = dynamic_cast<const Version *>(&payload))
        return Parts(QStringLiteral("Version"))
            .textOrDash("softwareName", p->softwareName)
            .textOrDash("version", p->version)
            .textOrDash("os", p->os)
            .str();
    if (auto p = dynamic_cast<const Form *>(&payload))
        return describeForm(*p);
    if (auto p = dynamic_cast<const RSMSet *>(&payload))
        return describeSet(*p);
    if (auto p = dynamic_cast<const MAMQuery *>(&payload)) {
        Parts parts(QStringLiteral("MAMQuery"));
        if (p->form)
            parts.raw("form", braces(describeForm(*p->form)));
        if (p->set)
            parts.raw("set", braces(describeSet(*p->set)));
        // Written whether true or false, and after the optional form and set.
        return parts.flag("flipPage", p->flipPage).str();
    }
    if (auto p = dynamic_cast<const MAMResult *>(&payload)) {
        Parts parts(QStringLiteral("MAMResult"));
        parts.textOrDash("queryId", p->queryId).text("id", p->id);
        if (p->forwarded)
            parts.raw("forwarded", braces(describeForwarded(*p->forwarded)));
        return parts.str();
    }
    if (auto p = dynamic_cast<const MAMFin *>(&payload)) {
        Parts parts(QStringLiteral("MAMFin"));
        parts.flag("complete", p->complete);
        // An optional bool has three states: the outer test asks whether it was given, the inner
        // one reads its value. So stable=false and stable=- are different results.
        parts.raw("stable",
                  p->stable ? (*p->stable ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("-"));
        if (p->set)
            parts.raw("set", braces(describeSet(*p->set)));
        return parts.str();
    }
    if (auto p = dynamic_cast<const MAMMetadata *>(&payload))
        return Parts(QStringLiteral("MAMMetadata"))
            .raw("start", describeNode(p->start))
            .raw("end", describeNode(p->end))
            .str();
    if (auto p = dynamic_cast<const InboxQuery *>(&payload)) {
        Parts parts(QStringLiteral("InboxQuery"));
        parts.flag("unreadOnly", p->unreadOnly).flag("messages", p->messages);
        if (p->set)
            parts.raw("set", braces(describeSet(*p->set)));
        return parts.str();
    }
    if (auto p = dynamic_cast<const InboxResult *>(&payload)) {
        Parts parts(QStringLiteral("InboxResult"));
        // Two ways of treating absence meet here: a missing queryId shows as a dash, while a
        // missing jid, unread or id is dropped. An unread count of 0 is still printed.
        parts.text("jid", p->jid).textOrDash("queryId", p->queryId).number("unread", p->unread).text("id", p->id);
        if (p->forwarded)
            parts.raw("forwarded", braces(describeForwarded(*p->forwarded)));
        return parts.str();
    }
    if (auto p = dynamic_cast<const InboxFin *>(&payload)) {
        Parts parts(QStringLiteral("InboxFin"));
        if (p->set)
            parts.raw("set", braces(describeSet(*p->set)));
        // The labels are shorter than the members: activeConversations appears as active and
        // unreadMessages as unread.
        return parts.number("active", p->activeConversations)
            .number("count", p->count)
            .number("unread", p->unreadMessages)
            .str();
    }
    if (auto p = dynamic_cast<const Command *>(&payload)) {
        Parts parts(QStringLiteral("Command"));
        parts.text("node", p->node).text("action", p->action).text("sessionId", p->sessionId).text("status", p->status);
        // Each inner payload is described by the same function and braced, so a command holding a
        // form reads payloads=[{Form ...}], and an inner type with no branch of its own still gets
        // the fallback text.
        QStringList payloads;
        for (const StanzaPtr &inner : p->payloads)
            payloads.append(braces(describePayload(*inner)));
        return parts.raw("payloads", QLatin1Char('[') + payloads.join(QLatin1Char(',')) + QLatin1Char(']')).str();
    }
    if (auto p = dynamic_cast<const Disable *>(&payload))
        return Parts(QStringLiteral("Disable")).raw("jid", describeJid(p->jid)).text("node", p->node).str();
    if (auto p = dynamic_cast<const Enable *>(&payload)) {
        Parts parts(QStringLiteral("Enable"));
        parts.raw("jid", describeJid(p->jid)).text("node", p->node);
        if (p->form)
            parts.raw("form", braces(describeForm(*p->form)));
        return parts.str();
    }
    // Every field is optional and left out when absent, so a tune with nothing set reads just
    // "Tune".
    if (auto p = dynamic_cast<const Tune *>(&payload)) {
        Parts parts(QStringLiteral("Tune"));
        parts.text("artist", p->artist)
            .number("length", p->length)
            .number("rating", p->rating)
            .text("source", p->source);
        return parts.text("title", p->title).text("track", p->track).text("uri", p->uri).str();
    }
    if (auto p = dynamic_cast<const Mood *>(&payload))
        return Parts(QStringLiteral("Mood")).textOrDash("value", p->value).textOrDash("text", p->text).str();
    if (auto p = dynamic_cast<const VCard4 *>(&payload)) {
        Parts parts(QStringLiteral("VCard4"));
        parts.text("fn", p->fullName).text("uid", p->uid);
        if (!p->nameParts.isEmpty()) {
            QStringList names;
            // Each name part becomes key:value, with quotes for an empty value. The colon keeps
            // the entry non-empty, so list() does not quote it a second time.
            for (const auto &[key, value] : p->nameParts)
                names.append(key + QLatin1Char(':') + quoted(value));
            parts.list("n", names);
        }
        if (!p->nicknames.isEmpty())
            parts.list("nicknames", p->nicknames);
        parts.text("photoUri", p->photoUri).text("photoBinval", p->photoBinval).text("bday", p->birthday);
        return parts.text("email", p->email).text("gender", p->gender).str();
    }
    if (auto p = dynamic_cast<const PubSubEvent *>(&payload)) {
        Parts parts(QStringLiteral("PubSubEvent"));
        if (!p->deletes.isEmpty())
            parts.raw("deletes", describeNodes(p->deletes));
        // Items are written even when there are none, giving items={}, while deletes and retracts
        // appear only when present. The PubSubStanza branch below leaves empty items out.
        parts.raw("items", describeMap(p->items, describeItem));
        if (!p->retracts.isEmpty())
            parts.raw("retracts", describeMap(p->retracts, describeRetract));
        return parts.str();
    }
    if (auto p = dynamic_cast<const PubSubStanza *>(&payload)) {
        Parts parts(QStringLiteral("PubSubStanza"));
        if (p->owner)
            parts.flag("owner", true);
        if (p->publish) {
            // A second Parts collects the publish fields, so they end up in braces of their own. A
            // publish without an item still appears, with its node if it has one.
            Parts publish(QStringLiteral("Publish"));
            publish.text("node", p->publish->node);
            if (p->publish->item)
                publish.raw("item", describeItem(*p->publish->item));
            parts.raw("publish", braces(publish.str()));
        }
        if (p->retract)
            parts.raw("retract", describeRetract(*p->retract));
        // Without this test a missing configuration would show as configuration=null, because
        // describeNode accepts a null pointer.
        if (p->configuration)
            parts.raw("configuration", describeNode(p->configuration));
        if (!p->nodes.isEmpty())
            parts.raw("nodes", describeNodes(p->nodes));
        if (!p->items.isEmpty())
            parts.raw("items", describeMap(p->items, describeItem));
        return parts.str();
    }
    // Shows the stamp as text next to the milliseconds that stampMs() returns, so both the stored
    // form and the computed one are visible.
    if (auto p = dynamic_cast<const DelayStanza *>(&payload))
        return Parts(QStringLiteral("DelayStanza"))
            .raw("from", describeJid(p->from))
            .text("stamp", p->stamp)
            .number("ms", p->stampMs())
            .str();
    if (auto p = dynamic_cast<const StanzaID *>(&payload))
        return Parts(QStringLiteral("StanzaID")).text("id", p->id).raw("by", describeJid(p->by)).str();
    if (auto p = dynamic_cast<const OriginID *>(&payload))
        return Parts(QStringLiteral("OriginID")).text("id", p->id).str();
    if (auto p = dynamic_cast<const Forwarded *>(&payload))
        return describeForwarded(*p);
    // Reached when no cast matched. It names the payload instead of failing, so a type without a
    // branch stands out in the text, also when it is nested in an item or a command.
    return QStringLiteral("unknown payload ") + payload.name();
}
