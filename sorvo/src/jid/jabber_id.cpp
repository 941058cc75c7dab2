#include "sorvo/jid/jabber_id.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/stringprep/string_preparation.h"

#include <QByteArray>
#include <QCache>
#include <QList>
#include <arpa/inet.h>

#include <memory>

namespace sorvo {

namespace {

// Every part is at most this many UTF-16 code units, before and after preparation.
constexpr qsizetype kMaxPartLength = 1023;

JabberIDException invalidError()
{
    return JabberIDException(QStringLiteral("JID could not be parsed"));
}

JabberIDException lengthError(const QString &partName)
{
    return JabberIDException(partName + QStringLiteral(" must be less than 1024 bytes"));
}

JabberIDException emptyError(const QString &partName)
{
    return JabberIDException(partName + QStringLiteral(" must not be 0 bytes"));
}

JabberIDException idnaError(const QString &domain)
{
    return JabberIDException(QStringLiteral("idna validation failed: ") + domain);
}

// The address split along its grammar, before any preparation:
//   [node "@"] domain ["/" resource]
// node: 1..1023 units, none of  " & ' / : < > @
// domain: 1..1023 units, no "/" or "@"
// resource: 1..1023 units, no line terminator (LF, CR, U+2028, U+2029); "/" and "@" allowed.
// Neither node nor domain may hold "/", so the first "/" starts the resource; the part before it
// holds at most one "@", which ends the node.
struct Split {
    std::optional<QStringView> node;
    QStringView domain;
    std::optional<QStringView> resource;
};

bool isNodeExcluded(QChar c)
{
    switch (c.unicode()) {
    case u'"':
    case u'&':
    case u'\'':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'@':
        return true;
    default:
        return false;
    }
}

bool isLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

bool lengthFits(QStringView part)
{
    return !part.isEmpty() && part.size() <= kMaxPartLength;
}

std::optional<Split> split(QStringView text)
{
    // Three parts at their longest and two separators; anything longer cannot match.
    if (text.size() > 3 * kMaxPartLength + 2)
        return std::nullopt;
    Split parts;
    const qsizetype slash = text.indexOf(u'/');
    QStringView head = text;
    if (slash >= 0) {
        const QStringView resource = text.mid(slash + 1);
        if (!lengthFits(resource))
            return std::nullopt;
        for (QChar c : resource) {
            if (isLineTerminator(c))
                return std::nullopt;
        }
        parts.resource = resource;
        head = text.left(slash);
    }

    const qsizetype at = head.indexOf(u'@');
    if (at >= 0) {
        if (head.indexOf(u'@', at + 1) >= 0)
            return std::nullopt;
        const QStringView node = head.left(at);
        if (!lengthFits(node))
            return std::nullopt;
        for (QChar c : node) {
            if (isNodeExcluded(c))
                return std::nullopt;
        }
        parts.node = node;
        head = head.mid(at + 1);
    }

    if (!lengthFits(head))
        return std::nullopt;
    parts.domain = head;
    return parts;
}

QString validateNode(std::optional<QStringView> node)
{
    if (!node)
        return QString();
    QString prepared;
    try {
        prepared = StringPreparationProfiles().nodePrep(node->toString());
    } catch (const StringprepException &) {
        throw JabberIDException(QStringLiteral("Nodeprep failed"));
    }
    if (prepared.isEmpty())
        throw emptyError(QStringLiteral("Localpart"));
    if (prepared.size() > kMaxPartLength)
        throw lengthError(QStringLiteral("Localpart"));
    return prepared;
}

QString validateResource(std::optional<QStringView> resource)
{
    if (!resource)
        return QString();
    QString prepared;
    try {
        prepared = StringPreparationProfiles().resourcePrep(resource->toString());
    } catch (const StringprepException &) {
        // The misspelling is the established message text.
        throw JabberIDException(QStringLiteral("Resouceprep failed"));
    }
    if (prepared.isEmpty())
        throw emptyError(QStringLiteral("Resource"));
    if (prepared.size() > kMaxPartLength)
        throw lengthError(QStringLiteral("Resource"));
    return prepared;
}

// The standard numeric parser, on plain ASCII only (an embedded NUL must not cut the text short).
bool parsesAsAddress(int family, QStringView text)
{
    constexpr qsizetype maxLength = 64;
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    char ascii[maxLength + 1];
    qsizetype length = 0;
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return false;
        ascii[length++] = char(c.unicode());
    }
    ascii[length] = '\0';
    unsigned char buffer[16];
    return inet_pton(family, ascii, buffer) == 1;
}

// What inet_pton accepts for IPv4 is dotted decimal and nothing else: names are turned away
// without a call.
bool mayBeIpv4(QStringView domain)
{
    for (QChar c : domain) {
        if (c != u'.' && (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

bool isIpLiteral(QStringView domain)
{
    if (mayBeIpv4(domain) && parsesAsAddress(AF_INET, domain))
        return true;
    return domain.size() >= 2 && domain.front() == u'[' && domain.back() == u']' &&
           parsesAsAddress(AF_INET6, domain.mid(1, domain.size() - 2));
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isWellFormedUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    auto continuation = [&](qsizetype i) { return i < n && (p[i] & 0xC0) == 0x80; };
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!continuation(i + 1))
                return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (i + 1 >= n)
                return false;
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
            if (p[i + 1] < lo || p[i + 1] > hi || !continuation(i + 2))
                return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (i + 1 >= n)
                return false;
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
            if (p[i + 1] < lo || p[i + 1] > hi || !continuation(i + 2) || !continuation(i + 3))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// URI-component decoding: %XX is one byte, any other character must be ASCII and stands for
// itself ("+" stays "+"), the bytes are read as UTF-8. A domain without "%" is taken as it is.
// Malformed escapes are rejected like undecodable bytes, as a JID failure, and so is an escape
// that decodes to "@", "/" or "%": the address would be written in a form that reads back as
// another address.
QString percentDecode(const QString &domain)
{
    if (!domain.contains(u'%'))
        return domain;
    QByteArray bytes;
    bytes.reserve(domain.size());
    for (qsizetype i = 0; i < domain.size(); ++i) {
        const QChar c = domain.at(i);
        if (c.unicode() > 0x7F)
            throw idnaError(domain);
        if (c != u'%') {
            bytes.append(char(c.unicode()));
            continue;
        }
        const int high = i + 1 < domain.size() ? hexValue(domain.at(i + 1)) : -1;
        const int low = i + 2 < domain.size() ? hexValue(domain.at(i + 2)) : -1;
        if (high < 0 || low < 0)
            throw idnaError(domain);
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    if (!isWellFormedUtf8(bytes) || bytes.contains('@') || bytes.contains('/') || bytes.contains('%'))
        throw idnaError(domain);
    return QString::fromUtf8(bytes);
}

QString validateDomain(QStringView written)
{
    QString domain;
    if (isIpLiteral(written)) {
        // Literals stay exactly as written, brackets included.
        domain = written.toString();
    } else {
        QStringView trimmed = written;
        if (trimmed.endsWith(u'.'))
            trimmed.chop(1); // one trailing dot only: "a.b.." keeps one and fails below
        domain = percentDecode(trimmed.toString());
        if (domain.contains(u':'))
            throw JabberIDException(QStringLiteral("Domain containing a port: ") + domain);
        // Every label, the empty ones at either end included, in order.
        const QStringView all(domain);
        for (qsizetype from = 0;;) {
            const qsizetype dot = all.indexOf(u'.', from);
            const QStringView label = all.sliced(from, (dot < 0 ? all.size() : dot) - from);
            if (label.isEmpty())
                throw JabberIDException(QStringLiteral("Domain containing too many dots: ") + domain);
            if (label.startsWith(u'-') || label.endsWith(u'-'))
                throw JabberIDException(QStringLiteral("Domain starting or ending with -: ") + domain);
            if (dot < 0)
                break;
            from = dot + 1;
        }
    }
    if (domain.isEmpty())
        throw emptyError(QStringLiteral("Domain"));
    if (domain.size() > kMaxPartLength)
        throw lengthError(QStringLiteral("Domain"));
    return domain;
}

// The texts a thread parsed last, with what they gave. A stream names the same few addresses
// over and over (the account, the server, the contacts of the moment); a hit costs a hash
// instead of a parse. Addresses are immutable values, so a remembered one is as good as a new
// parse. Failures are not remembered: they throw, and hostile input only churns the bounded cache.
constexpr qsizetype kRecentCapacity = 128;
constexpr qsizetype kRecentMaxTextLength = 256;

QCache<QString, JabberID> &recentlyParsed()
{
    thread_local QCache<QString, JabberID> cache(kRecentCapacity);
    return cache;
}

} // namespace

JabberID::JabberID(const QString &text)
{
    const bool memorable = text.size() <= kRecentMaxTextLength;
    if (memorable) {
        if (const JabberID *known = recentlyParsed().object(text)) {
            *this = *known;
            return;
        }
    }
    const std::optional<Split> parts = split(text);
    if (!parts)
        throw invalidError();
    node_ = validateNode(parts->node);
    domain_ = validateDomain(parts->domain);
    resource_ = validateResource(parts->resource);
    const bool asWritten = (!parts->node || node_ == *parts->node) && domain_ == parts->domain &&
                           (!parts->resource || resource_ == *parts->resource);
    if (asWritten) {
        // Preparation changed nothing: the text is the full form already.
        full_ = text;
        bare_ = parts->resource ? text.first(text.size() - parts->resource->size() - 1) : text;
    } else {
        updateBareFull();
    }
    if (memorable)
        recentlyParsed().insert(text, std::make_unique<JabberID>(*this).release());
}

JabberID JabberID::fromOptional(const std::optional<QString> &text)
{
    return text ? JabberID(*text) : JabberID();
}

std::optional<JabberID> JabberID::tryParse(const QString &text, QString *error)
{
    try {
        return JabberID(text);
    } catch (const JabberIDException &e) {
        if (error)
            *error = e.toString();
        return std::nullopt;
    }
}

JabberID JabberID::toBare() const
{
    JabberID bare = *this;
    bare.resource_.clear();
    bare.full_ = bare_;
    return bare;
}

void JabberID::updateBareFull()
{
    bare_ = node_.isEmpty() ? domain_ : node_ + u'@' + domain_;
    full_ = resource_.isEmpty() ? bare_ : bare_ + u'/' + resource_;
}

} // namespace sorvo
