/*
 * Wraps a native C library behind typed calls. A wrapper turns its texts into UTF-8 and goes
 * through invoke or invokeUndecoded, which first make ensureBindings load the library and fill
 * symbols_, the table of function pointers they index with an Export value. The library answers
 * with an allocated JSON text; decodeReply copies and releases it, then returns its data text or
 * throws. That data is often JSON itself, so FlatObject or keyListData reads a second layer.
 * Accounts and sessions stay inside the library and are known here only by number, so a caller
 * holds a handle until accountFree or sessionFree.
 */
#include "varnel/e2e/e2e_ffi.h"

#include "varnel/e2e/e2e_errors.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUtf8StringView>

#include <dlfcn.h>

namespace varnel::e2e {

namespace {

// In the order of the library's export table; every one must be present.
constexpr std::array<const char *, 23> kExports = {
    "varnel_e2e_account_new",
    "varnel_e2e_account_from_pickle",
    "varnel_e2e_account_pickle",
    "varnel_e2e_account_sign",
    "varnel_e2e_account_generate_one_time_keys",
    "varnel_e2e_account_one_time_keys",
    "varnel_e2e_account_mark_keys_as_published",
    "varnel_e2e_account_generate_fallback_key",
    "varnel_e2e_account_fallback_key",
    "varnel_e2e_account_forget_fallback_key",
    "varnel_e2e_account_create_outbound_session",
    "varnel_e2e_account_create_inbound_session",
    "varnel_e2e_account_free",
    "varnel_e2e_session_encrypt",
    "varnel_e2e_session_decrypt",
    "varnel_e2e_session_id",
    "varnel_e2e_session_has_received_message",
    "varnel_e2e_session_pickle",
    "varnel_e2e_session_from_pickle",
    "varnel_e2e_session_free",
    "varnel_e2e_verify_signature",
    "varnel_e2e_pickle_version",
    "varnel_e2e_free",
};

// Positions in kExports and in symbols_, so both lists must keep the same order: AccountSign is 3
// and kExports[3] is "varnel_e2e_account_sign". An entry added or moved in one list alone would
// call another function through the wrong signature, and the compiler would not notice.
enum Export {
    AccountNew,
    AccountFromPickle,
    AccountPickle,
    AccountSign,
    AccountGenerateOneTimeKeys,
    AccountOneTimeKeys,
    AccountMarkKeysAsPublished,
    AccountGenerateFallbackKey,
    AccountFallbackKey,
    AccountForgetFallbackKey,
    AccountCreateOutboundSession,
    AccountCreateInboundSession,
    AccountFree,
    SessionEncrypt,
    SessionDecrypt,
    SessionId,
    SessionHasReceivedMessage,
    SessionPickle,
    SessionFromPickle,
    SessionFree,
    VerifySignature,
    PickleVersion,
    Free,
};

// Reads the JSON string literal at p (just past its opening quote) into UTF-8 bytes. Only the
// escapes JSON has; false for anything else, so that the caller can take the general path.
bool readString(const char *&p, const char *end, QByteArray &out)
{
    // Start of the plain bytes not yet copied. They are appended in one go at an escape or at the
    // closing quote, not byte by byte.
    const char *run = p;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            out.append(run, p - run);
            // On success p stands just past the closing quote; both callers go on reading or
            // compare positions from there.
            ++p;
            return true;
        }
        // JSON allows no raw control characters inside a string. The cast matters where char is
        // signed: the bytes of a multi-byte UTF-8 character would be negative there and be taken
        // for control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c != '\\') {
            ++p;
            continue;
        }
        out.append(run, p - run);
        if (++p >= end)
            return false;
        switch (*p) {
        case '"':
            out.append('"');
            break;
        case '\\':
            out.append('\\');
            break;
        case '/':
            out.append('/');
            break;
        case 'b':
            out.append('\b');
            break;
        case 'f':
            out.append('\f');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        default:
            return false; // \u and anything odd: the general path
        }
        // The next run begins after the escape. For the bytes a\nb, "a" is copied at the
        // backslash, the switch adds a line feed, and run then points at "b".
        run = ++p;
    }
    return false;
}

// A flat JSON object of texts and whole numbers, as the library writes its results.
class FlatObject {
public:
    explicit FlatObject(const QString &data)
    {
        const QByteArray utf8 = data.toUtf8();
        if (!parseFast(utf8))
            parseGeneral(utf8);
    }

    // Throws for a missing member as well as for one of another kind, so a caller never goes on
    // with an empty default in place of a reply field.
    QString text(const char *name) const
    {
        const Member *m = find(name);
        if (!m || !m->isText)
            throw E2eFormatError(QStringLiteral("E2E: reply field \"%1\" is not text").arg(QLatin1String(name)));
        return m->text;
    }

    qint64 integer(const char *name) const
    {
        const Member *m = find(name);
        if (!m || !m->isInteger)
            throw E2eFormatError(
                QStringLiteral("E2E: reply field \"%1\" is not a whole number").arg(QLatin1String(name)));
        return m->integer;
    }

private:
    // With both flags false the member was present but is neither text nor a whole number from 0
    // up, for example null, true, -1 or 1.5. Reading it by either accessor then throws.
    struct Member {
        QByteArray name;
        QString text;
        qint64 integer = 0;
        bool isText = false;
        bool isInteger = false;
    };

    const Member *find(const char *name) const
    {
        for (const Member &m : members_) {
            if (m.name == name)
                return &m;
        }
        return nullptr;
    }

    // Takes only the compact form, with no white space and no trailing bytes:
    // {"handle":12,"session_id":"ab"} gives an integer member 12 and a text member "ab". False
    // means "not this form", not "malformed"; members_ may then already hold the members read
    // before the refusal.
    bool parseFast(const QByteArray &utf8)
    {
        const char *p = utf8.constData();
        const char *end = p + utf8.size();
        if (p == end || *p++ != '{')
            return false;
        if (p < end && *p == '}')
            return p + 1 == end;
        while (p < end) {
            Member m;
            if (*p++ != '"' || !readString(p, end, m.name) || p >= end || *p++ != ':' || p >= end)
                return false;
            if (*p == '"') {
                QByteArray value;
                if (!readString(++p, end, value))
                    return false;
                m.text = QString::fromUtf8(value);
                m.isText = true;
            } else {
                // A minus sign leaves no digits, so the conversion fails. In 1.5 the digits stop
                // at the point, which is neither a comma nor the closing brace, so that is refused
                // further down.
                const char *digits = p;
                while (p < end && *p >= '0' && *p <= '9')
                    ++p;
                bool ok = false;
                m.integer = QByteArray(digits, p - digits).toLongLong(&ok);
                // Up to 18 digits always fit a qint64, whose largest value has 19. Longer numbers
                // are left to the general path.
                if (!ok || p - digits > 18)
                    return false;
                m.isInteger = true;
            }
            members_.push_back(std::move(m));
            if (p < end && *p == ',') {
                ++p;
                continue;
            }
            // Nothing may follow the closing brace. A comma at the very end of the text instead
            // runs the loop out and gives false.
            return p < end && *p == '}' && p + 1 == end;
        }
        return false;
    }

    void parseGeneral(const QByteArray &utf8)
    {
        // Drops what parseFast stored before it gave up. With {"handle":5,"x":null} it has already
        // kept handle when null stops it, and handle would otherwise be listed twice.
        members_.clear();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
        if (error.error != QJsonParseError::NoError)
            throw E2eFormatError(QStringLiteral("E2E: malformed reply data: ") + error.errorString());
        if (!doc.isObject())
            throw E2eFormatError(QStringLiteral("E2E: reply data is not an object"));
        const QJsonObject object = doc.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            Member m;
            m.name = it.key().toUtf8();
            const QJsonValue value = it.value();
            // Other values are stored without a flag instead of failing here, so an unexpected
            // extra member does no harm unless someone asks for it. toInteger(-1) yields -1 for a
            // fraction, which the test sorts out together with negative numbers.
            if (value.isString()) {
                m.text = value.toString();
                m.isText = true;
            } else if (value.isDouble() && value.toInteger(-1) >= 0) {
                m.integer = value.toInteger();
                m.isInteger = true;
            }
            members_.push_back(std::move(m));
        }
    }

    std::vector<Member> members_;
};

// The handle passes through qint64, so the largest one that can be read is the largest qint64, not
// the largest quint64.
E2eAccountInfo parseAccountInfo(const QString &data)
{
    const FlatObject o(data);
    return {quint64(o.integer("handle")), o.text("curve25519"), o.text("ed25519")};
}

E2eSessionInfo parseSessionInfo(const QString &data)
{
    const FlatObject o(data);
    return {quint64(o.integer("handle")), o.text("session_id")};
}

} // namespace

// Constructing loads nothing. The library is searched for on the first call that needs it, so a
// missing library shows as E2eStateError there and not here.
E2eFfi::E2eFfi(QString libraryName) : E2eFfi(std::move(libraryName), sorvo::NativeLibrarySearch::forThisProcess()) {}

E2eFfi::E2eFfi(QString libraryName, sorvo::NativeLibrarySearch search)
    : libraryName_(std::move(libraryName)), search_(std::move(search))
{
}

// Returns a freshly built object in place, without a copy or move, so the destructor does not run
// on a temporary that shares the library handle.
E2eFfi E2eFfi::forTests(QStringList libraryDirectories, QString libraryName)
{
    return E2eFfi(std::move(libraryName), sorvo::NativeLibrarySearch{std::move(libraryDirectories), false});
}

// Unloading ends the use of the pointers in symbols_ and of the handles the library gave out, so
// no call may still be running and no handle may be used afterwards.
E2eFfi::~E2eFfi()
{
    if (library_)
        dlclose(library_);
}

// True when the library is loaded, now or from before. Candidates are tried in the order the
// search gives them and the first that opens is kept for the life of the object.
bool E2eFfi::loadLibrary()
{
    if (library_)
        return true;
    // Only a bare file name, and only absolute paths that passed the search reach dlopen; a
    // failure is not remembered, so a later call searches again.
    for (const QString &path : search_.candidates(libraryName_)) {
        if (void *handle = sorvo::openLibraryAt(path)) {
            library_ = handle;
            loadedPath_ = path;
            return true;
        }
    }
    return false;
}

// Runs before each native call; once everything is resolved it only walks the table. The whole
// table is resolved before the first call, so a library lacking one export is refused at once and
// not halfway through some later operation.
void E2eFfi::ensureBindings()
{
    if (!loadLibrary())
        throw E2eStateError(QStringLiteral("E2E native library not available"));
    for (std::size_t i = 0; i < kExports.size(); ++i) {
        // Symbols found before an earlier failure stay, so a repeated call looks up only those
        // still missing.
        if (symbols_[i])
            continue;
        // Clears an older error, so that the text read after a failed dlsym belongs to this
        // lookup.
        dlerror();
        void *symbol = dlsym(library_, kExports[i]);
        if (!symbol) {
            const char *why = dlerror();
            throw E2eLookupError(QStringLiteral("Failed to lookup symbol '%1': %2")
                                     .arg(QLatin1String(kExports[i]), QString::fromLocal8Bit(why ? why : "not found")));
        }
        symbols_[i] = symbol;
    }
}

// Takes ownership of reply. A reply with "ok" true gives its data text, or a null string when data
// is absent or null; any other "ok" value throws E2eException with the library's error text. A
// reply that cannot be read throws E2eFormatError, so the two kinds of failure stay apart.
QString E2eFfi::decodeReply(char *reply, FreeFn release)
{
    if (!reply)
        throw E2eException(QStringLiteral("E2E: null reply"));
    QByteArray bytes(reply);
    // Released right after the copy and before any parsing, so the throws below cannot leak it. It
    // must go back through the library's own function, since the allocator of this program need
    // not be the one that made it.
    release(reply);
    // The form the library writes for a success; anything else takes the general path below.
    static constexpr char kSuccess[] = "{\"ok\":true,\"data\":\"";
    if (bytes.startsWith(kSuccess) && bytes.endsWith("\"}")) {
        const char *p = bytes.constData() + sizeof(kSuccess) - 1;
        // Leaves out the final brace, so the closing quote must be the last byte before end. In
        // {"ok":true,"data":"ab"} the text starts at byte 19, the quote is byte 21, and p and end
        // are both 22. If another member follows data, readString stops earlier, p differs from
        // end and the general path takes over.
        const char *end = bytes.constData() + bytes.size() - 1;
        QByteArray data;
        data.reserve(bytes.size());
        if (readString(p, end, data) && p == end)
            return QString::fromUtf8(data);
    }
    // Malformed UTF-8 reads as replacement characters instead of failing the whole reply.
    if (!QUtf8StringView(bytes).isValidUtf8())
        bytes = QString::fromUtf8(bytes).toUtf8();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw E2eFormatError(QStringLiteral("E2E: malformed reply: ") + error.errorString());
    if (!doc.isObject())
        throw E2eFormatError(QStringLiteral("E2E: reply is not an object"));
    const QJsonObject object = doc.object();
    if (object.value(QLatin1String("ok")) == QJsonValue(true)) {
        const QJsonValue data = object.value(QLatin1String("data"));
        if (data.isUndefined() || data.isNull())
            return QString();
        if (!data.isString())
            throw E2eFormatError(QStringLiteral("E2E: reply data is not text"));
        return data.toString();
    }
    const QJsonValue why = object.value(QLatin1String("error"));
    if (why.isUndefined() || why.isNull())
        throw E2eException(QStringLiteral("E2E: unknown error"));
    // An error that is not text, such as a number, is converted, so that it still reaches the
    // message.
    throw E2eException(why.isString() ? why.toString() : why.toVariant().toString());
}

// Reads [{"id":"a","key":"b"}] into one entry per element, in the same order. Empty data, which
// decodeReply gives for a success without data, means no keys. One bad element fails the whole
// list, so a caller never gets a shortened one.
QList<E2eKeyEntry> E2eFfi::keyListData(const QString &data)
{
    if (data.isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw E2eFormatError(QStringLiteral("E2E: key list is not a JSON array"));
    QList<E2eKeyEntry> keys;
    for (const QJsonValue &entry : doc.array()) {
        if (!entry.isObject())
            throw E2eFormatError(QStringLiteral("E2E: key list entry is not an object"));
        const QJsonValue id = entry.toObject().value(QLatin1String("id"));
        const QJsonValue key = entry.toObject().value(QLatin1String("key"));
        if (!id.isString() || !key.isString())
            throw E2eFormatError(QStringLiteral("E2E: key list entry without text id and key"));
        keys.append({id.toString(), key.toString()});
    }
    return keys;
}

// Only the word true, in any letter case, counts; "1" and an empty text are false.
bool E2eFfi::boolData(const QString &data)
{
    return data.toLower() == QLatin1String("true");
}

// Args is the C signature of the export, and the cast is unchecked: the types named at each call
// must match the function behind index exactly. Pointers need to stay valid only until fn returns,
// because the result is copied out in decodeReply.
template <typename... Args> QString E2eFfi::invoke(int index, Args... args)
{
    ensureBindings();
    using Fn = char *(*)(Args...);
    const auto fn = reinterpret_cast<Fn>(symbols_[std::size_t(index)]);
    return decodeReply(fn(args...), reinterpret_cast<FreeFn>(symbols_[Free]));
}

// For calls whose outcome is not reported: the reply is released unread, so an error in it stays
// unseen. A missing library or export still throws, which matters to a caller that frees handles
// while cleaning up.
void E2eFfi::invokeUndecoded(int index, quint64 handle)
{
    ensureBindings();
    using Fn = char *(*)(std::uint64_t);
    char *reply = reinterpret_cast<Fn>(symbols_[std::size_t(index)])(handle);
    if (reply)
        reinterpret_cast<FreeFn>(symbols_[Free])(reply);
}

E2eAccountInfo E2eFfi::accountNew()
{
    return parseAccountInfo(invoke(AccountNew));
}

E2eAccountInfo E2eFfi::accountFromPickle(const QString &pickleKey, const QString &pickle)
{
    // The byte arrays are named locals because constData() points into them; they must outlive the
    // native call. No length is passed, so the zero byte QByteArray keeps after its data marks the
    // end. The other text-taking wrappers do the same.
    const QByteArray k = pickleKey.toUtf8(), p = pickle.toUtf8();
    return parseAccountInfo(invoke<const char *, const char *>(AccountFromPickle, k.constData(), p.constData()));
}

QString E2eFfi::accountPickle(quint64 account, const QString &pickleKey)
{
    const QByteArray k = pickleKey.toUtf8();
    // The template arguments are spelled out because quint64 and std::uint64_t can be distinct
    // types of the same width; this fixes the one used in the C signature.
    return invoke<std::uint64_t, const char *>(AccountPickle, account, k.constData());
}

QString E2eFfi::accountSign(quint64 account, const QString &message)
{
    const QByteArray m = message.toUtf8();
    return invoke<std::uint64_t, const char *>(AccountSign, account, m.constData());
}

QList<E2eKeyEntry> E2eFfi::accountGenerateOneTimeKeys(quint64 account, quint64 count)
{
    return keyListData(invoke<std::uint64_t, std::uint64_t>(AccountGenerateOneTimeKeys, account, count));
}

QList<E2eKeyEntry> E2eFfi::accountOneTimeKeys(quint64 account)
{
    return keyListData(invoke<std::uint64_t>(AccountOneTimeKeys, account));
}

void E2eFfi::accountMarkKeysAsPublished(quint64 account)
{
    invokeUndecoded(AccountMarkKeysAsPublished, account);
}

QList<E2eKeyEntry> E2eFfi::accountGenerateFallbackKey(quint64 account)
{
    return keyListData(invoke<std::uint64_t>(AccountGenerateFallbackKey, account));
}

E2eSessionInfo E2eFfi::accountCreateOutboundSession(quint64 account, const QString &theirCurve25519,
                                                    const QString &theirOneTimeKey)
{
    const QByteArray c = theirCurve25519.toUtf8(), o = theirOneTimeKey.toUtf8();
    return parseSessionInfo(invoke<std::uint64_t, const char *, const char *>(AccountCreateOutboundSession, account,
                                                                              c.constData(), o.constData()));
}

// The reply brings the new session's handle together with the plaintext of the prekey message, so
// opening the session and reading its first message are one call.
E2eInboundResult E2eFfi::accountCreateInboundSession(quint64 account, const QString &theirCurve25519,
                                                     const QString &prekeyMessage)
{
    const QByteArray c = theirCurve25519.toUtf8(), m = prekeyMessage.toUtf8();
    const FlatObject o(invoke<std::uint64_t, const char *, const char *>(AccountCreateInboundSession, account,
                                                                         c.constData(), m.constData()));
    return {quint64(o.integer("handle")), o.text("session_id"), o.text("plaintext")};
}

void E2eFfi::accountFree(quint64 account)
{
    invokeUndecoded(AccountFree, account);
}

// Gives the message type beside the ciphertext. sessionDecrypt takes a type with its ciphertext
// too, so the two have to travel together.
E2eEncryptResult E2eFfi::sessionEncrypt(quint64 session, const QString &plaintext)
{
    const QByteArray p = plaintext.toUtf8();
    const FlatObject o(invoke<std::uint64_t, const char *>(SessionEncrypt, session, p.constData()));
    return {int(o.integer("type")), o.text("message")};
}

QString E2eFfi::sessionDecrypt(quint64 session, quint64 type, const QString &ciphertext)
{
    const QByteArray c = ciphertext.toUtf8();
    return invoke<std::uint64_t, std::uint64_t, const char *>(SessionDecrypt, session, type, c.constData());
}

QString E2eFfi::sessionPickle(quint64 session, const QString &pickleKey)
{
    const QByteArray k = pickleKey.toUtf8();
    return invoke<std::uint64_t, const char *>(SessionPickle, session, k.constData());
}

E2eSessionInfo E2eFfi::sessionFromPickle(const QString &pickleKey, const QString &pickle)
{
    const QByteArray k = pickleKey.toUtf8(), p = pickle.toUtf8();
    return parseSessionInfo(invoke<const char *, const char *>(SessionFromPickle, k.constData(), p.constData()));
}

void E2eFfi::sessionFree(quint64 session)
{
    invokeUndecoded(SessionFree, session);
}

// False comes only from a successful reply whose data is not true. An error reply throws instead,
// so a caller must handle both outcomes as not verified.
bool E2eFfi::verifySignature(const QString &ed25519, const QString &message, const QString &signature)
{
    const QByteArray k = ed25519.toUtf8(), m = message.toUtf8(), s = signature.toUtf8();
    return boolData(
        invoke<const char *, const char *, const char *>(VerifySignature, k.constData(), m.constData(), s.constData()));
}

} // namespace varnel::e2e
