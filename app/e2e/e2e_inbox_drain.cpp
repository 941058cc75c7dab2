#include "varnel/e2e/e2e_inbox_drain.h"

#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_worker.h"
#include "varnel/e2e/e2e_xml.h"
#include "varnel/store/chat_database.h"

#include "sorvo/async/guard.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/xml/xml_parser.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnel::e2e {

namespace {

// Texts recorded on a row that stays pending.
const QString kUnverifiedSender = QStringLiteral("sender device not MSK-verified");
const QString kWedged = QStringLiteral("no session could decrypt (wedged)");
const QString kCheckFailed = QStringLiteral("envelope check failed: ");
const QString kDrainError = QStringLiteral("drain error: ");

// A pass works on at most this many rows, as many as the store hands out at a time.
constexpr int kPassRows = 40;

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E2eError &e) {
        return e.toString();
    } catch (...) {
        return sorvo::errorText(std::current_exception());
    }
}

// The row step's written outcomes are built outside the coroutines: GCC 12 mishandles braced
// initialisers and string literals inside coroutine bodies.
E2eDeviceEntry entryOf(const PeerDevice &device)
{
    return E2eDeviceEntry{device.deviceId, device.curve25519, device.ed25519};
}

OlmSession sessionRecord(const InboundCiphertext &row, const QString &sessionId, const E2eWorkerPickle &pickle,
                         qint64 nowMs)
{
    OlmSession session;
    session.bareJid = row.fromJid;
    session.deviceId = row.senderDeviceId;
    session.sessionId = sessionId;
    session.sessionPickleEnc = pickle.pickle;
    session.version = pickle.version;
    // In UTC: a local time would consult the time zone here and again when the store writes it.
    session.lastUsed = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC);
    session.lastDecryptedAt = session.lastUsed;
    return session;
}

std::optional<PeerDevice> senderDevice(const QList<PeerDevice> &active, qint64 deviceId)
{
    for (const PeerDevice &device : active) {
        if (device.deviceId == deviceId)
            return device;
    }
    return std::nullopt;
}

bool givesUp(const InboundCiphertext &row)
{
    return row.attempts + 1 >= E2eInboxDrain::kGiveUpAttempts;
}

// The wedged-session recovery runs on its own; the drain goes on meanwhile and never hears of
// its failure.
QCoro::Task<> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

void startWedgedRecovery(const std::function<QCoro::Task<>(InboundCiphertext)> &onWedged, const InboundCiphertext &row)
{
    try {
        // Dropping the task leaves the coroutine running to its end.
        QCoro::Task<> recovery = ignoringFailure(onWedged(row));
    } catch (...) {
    }
}

// A control or signal callback, awaited; its failure does not keep the session from being
// committed.
QCoro::Task<> applyIgnoringFailure(std::function<QCoro::Task<>(E2eEnvelope, InboundCiphertext)> callback,
                                   E2eEnvelope envelope, InboundCiphertext row)
{
    try {
        QCoro::Task<> applying = callback(std::move(envelope), std::move(row));
        co_await applying;
    } catch (...) {
    }
}

void logRowError(const InboundCiphertext &row, const QString &error)
{
    sorvo::Log::warning(QStringLiteral("[e2e] drain: row ") + QString::number(row.id) + QStringLiteral(": ") + error);
}

void logRecordError(const InboundCiphertext &row, const std::exception_ptr &error)
{
    sorvo::Log::warning(QStringLiteral("[e2e] drain: recording the failure of row ") + QString::number(row.id) +
                        QStringLiteral(" failed: ") + errorText(error));
}

} // namespace

namespace {

// The rows of a page the pass has not met yet, now marked as met.
std::vector<InboundCiphertext> unseenRows(const QList<InboundCiphertext> &page, QSet<qint64> &seen)
{
    std::vector<InboundCiphertext> rows;
    for (const InboundCiphertext &row : page) {
        if (seen.contains(row.id))
            continue;
        seen.insert(row.id);
        rows.push_back(row);
    }
    return rows;
}

} // namespace

QString e2eDedupeKey(const QString &fromBareJid, const QString &originId)
{
    return fromBareJid + QLatin1Char('|') + originId;
}

QString originIdOfDedupeKey(const QString &dedupeKey)
{
    const qsizetype bar = dedupeKey.lastIndexOf(QLatin1Char('|'));
    return bar < 0 ? dedupeKey : dedupeKey.mid(bar + 1);
}

namespace {

// One payload element of a queued `encrypted` element.
struct PayloadEntry {
    std::optional<QString> rid;
    std::optional<QString> type;
    QString text; // all text below it
};

// The queue holds the `encrypted` element as this program's writer wrote it: payload elements
// with their attributes in double quotes and base64 text. That form is read here without a
// parser. Only text that no XML reader could read otherwise passes: ASCII without references,
// markup characters or controls, one space before each attribute, no duplicate names, nothing
// around the root. Anything else returns false and is left to the parser.
class WrittenPayloads {
public:
    explicit WrittenPayloads(QStringView xml) : xml_(xml) {}

    bool read(std::vector<PayloadEntry> &out)
    {
        if (!take(u"<encrypted") || !attributes(nullptr))
            return false;
        if (take(u"/>"))
            return at_ == xml_.size();
        if (!take(u">"))
            return false;
        for (;;) {
            if (take(u"</encrypted>"))
                return at_ == xml_.size();
            PayloadEntry entry;
            if (!take(u"<payload") || !attributes(&entry))
                return false;
            if (!take(u"/>")) {
                if (!take(u">"))
                    return false;
                const qsizetype start = at_;
                while (at_ < xml_.size() && isTextUnit(xml_[at_].unicode()))
                    ++at_;
                entry.text = xml_.sliced(start, at_ - start).toString();
                if (!take(u"</payload>"))
                    return false;
            }
            out.push_back(std::move(entry));
        }
    }

private:
    static bool isPrintable(char16_t unit) { return unit >= 0x20 && unit < 0x7F && unit != u'<' && unit != u'&'; }
    static bool isTextUnit(char16_t unit)
    {
        return (isPrintable(unit) && unit != u'>') || unit == u'\t' || unit == u'\n';
    }
    static bool isNameUnit(char16_t unit, bool first)
    {
        const bool letter = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || unit == u'_';
        return first ? letter
                     : letter || (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'.' || unit == u':';
    }

    bool take(QStringView token)
    {
        if (!xml_.sliced(at_).startsWith(token))
            return false;
        at_ += token.size();
        return true;
    }

    // ` name="value"` pairs up to the tag's end; rid and t go into the entry when there is one.
    bool attributes(PayloadEntry *entry)
    {
        std::vector<QStringView> names;
        while (at_ < xml_.size() && xml_[at_] == u' ') {
            const qsizetype start = ++at_;
            while (at_ < xml_.size() && isNameUnit(xml_[at_].unicode(), at_ == start))
                ++at_;
            const QStringView name = xml_.sliced(start, at_ - start);
            if (name.isEmpty() || !take(u"=\""))
                return false;
            for (const QStringView earlier : names) {
                if (earlier == name)
                    return false;
            }
            names.push_back(name);
            const qsizetype valueStart = at_;
            while (at_ < xml_.size() && isPrintable(xml_[at_].unicode()) && xml_[at_] != u'"')
                ++at_;
            const QStringView value = xml_.sliced(valueStart, at_ - valueStart);
            if (!take(u"\""))
                return false;
            if (entry && name == u"rid")
                entry->rid = value.toString();
            else if (entry && name == u"t")
                entry->type = value.toString();
        }
        return true;
    }

    QStringView xml_;
    qsizetype at_ = 0;
};

std::vector<PayloadEntry> parsedPayloads(const sorvo::XmlElement &root)
{
    std::vector<PayloadEntry> entries;
    for (const sorvo::XmlElement *payload : root.childElements(u"payload"))
        entries.push_back({payload->attribute(u"rid"), payload->attribute(u"t"), payload->text()});
    return entries;
}

} // namespace

std::optional<E2eRidPayload> extractPayloadForRid(const QString &encryptedXml, qint64 deviceId)
{
    std::vector<PayloadEntry> entries;
    if (!WrittenPayloads(encryptedXml).read(entries)) {
        entries.clear();
        try {
            entries = parsedPayloads(sorvo::parseXmlDocument(encryptedXml));
        } catch (...) {
            return std::nullopt;
        }
    }
    for (const PayloadEntry &payload : entries) {
        if (xml::decimalOrNone(payload.rid) != deviceId)
            continue;
        const QString text = payload.text.trimmed();
        if (text.isEmpty())
            continue;
        const std::optional<qint64> type = xml::decimalOrNone(payload.type);
        const bool fitsInt =
            type && *type >= std::numeric_limits<int>::min() && *type <= std::numeric_limits<int>::max();
        return E2eRidPayload{text, fitsInt ? int(*type) : 0};
    }
    return std::nullopt;
}

// ---- the drain ----------------------------------------------------------------------------------

struct E2eInboxDrain::Impl {
    // How a row's step ended.
    enum class Outcome {
        handled,  // carried to the end: committed with a message, a placeholder or its session
        settled,  // worked on without success: a failure counted towards giving up
        dropped,  // out of the queue without a trace: nothing for this device, or given up
        deferred, // left pending as it was found wanting (sender device, envelope check)
        stopped,  // the drain or the worker went away meanwhile
    };

    Impl(ChatDatabase &database, E2eWorker &worker, sorvo::Clock &clock)
        : database(database), worker(worker), clock(clock)
    {
    }

    QCoro::Task<Outcome> settleRow(InboundCiphertext row, const E2eDrainCallbacks &callbacks, QString ownBareJid,
                                   qint64 ownDeviceId);
    QCoro::Task<Outcome> rowStep(InboundCiphertext row, const E2eDrainCallbacks &callbacks, QString ownBareJid,
                                 qint64 ownDeviceId);
    // Gives the row up (a placeholder, or dropped when it was a control row) or records the
    // failure on it; true when the row left the queue.
    QCoro::Task<bool> failRow(InboundCiphertext row, const E2eDrainCallbacks &callbacks, QString reason);
    // A message row's commit, and the committed callback after it.
    QCoro::Task<> commitMessage(InboundCiphertext row, ChatMessage message, OlmSession session,
                                const E2eDrainCallbacks &callbacks);
    // Waits for the message commits in flight; a row whose commit failed is recorded as failed.
    // False when the drain or the worker went away meanwhile.
    QCoro::Task<bool> settleCommits(const E2eDrainCallbacks &callbacks);
    void startCommit(const InboundCiphertext &row, const ChatMessage &message, OlmSession session,
                     const E2eDrainCallbacks &callbacks);

    // Message commits go to the store without waiting for each other: the store's writer lets
    // those that queue up while one commits share the next transaction (each row with its
    // session in a savepoint of its own), so a pass costs a few commits instead of one a row.
    // They are waited for before anything reads what they write: at the end of a page, and
    // before a control or a signal is handled.
    struct InFlight {
        InboundCiphertext row;
        QCoro::Task<> commit;
    };
    std::vector<InFlight> inFlight;

    // A row's decryption asked of the worker before the row's turn, with what it was asked with.
    struct Ahead {
        PeerDevice device;
        E2eRidPayload payload;
        QCoro::Task<std::optional<E2eWorkerDecrypted>> decrypting;
    };
    std::unordered_map<qint64, Ahead> ahead; // by row id
    // Asks the worker for the row's decryption when its sender device is known and the row holds
    // a payload for this device; otherwise the row's step finds out why on its own.
    QCoro::Task<> decryptAhead(InboundCiphertext row, qint64 ownDeviceId);
    void keepAhead(qint64 rowId, const PeerDevice &device, E2eRidPayload payload,
                   QCoro::Task<std::optional<E2eWorkerDecrypted>> decrypting);
    std::optional<Ahead> takeAhead(qint64 rowId);

    // From a page's first decryption until its rows are committed; those waiting on it are let
    // go when it closes.
    void openPage() { pageOpen = true; }
    void closePage()
    {
        pageOpen = false;
        if (const std::shared_ptr<sorvo::Completion<bool>> waiting = std::exchange(committedBarrier, nullptr))
            waiting->complete(true);
    }
    bool pageOpen = false;
    std::shared_ptr<sorvo::Completion<bool>> committedBarrier;
    struct PageCloser {
        PageCloser(const sorvo::OwnerGuard &guard, Impl *impl) : guard(guard), impl(impl) {}
        ~PageCloser()
        {
            if (guard)
                impl->closePage();
        }
        PageCloser(const PageCloser &) = delete;
        PageCloser &operator=(const PageCloser &) = delete;
        const sorvo::OwnerGuard &guard;
        Impl *impl;
    };

    ChatDatabase &database;
    E2eWorker &worker;
    sorvo::Clock &clock;
    // Ends first in the destructor: a pass resumed by the worker or the store after that stops.
    sorvo::LifetimeToken lifetime;
};

E2eInboxDrain::E2eInboxDrain(ChatDatabase &database, E2eWorker &worker, sorvo::Clock &clock)
    : d_(std::make_unique<Impl>(database, worker, clock))
{
}

E2eInboxDrain::~E2eInboxDrain()
{
    d_->lifetime.end();
    // Nothing of this drain commits any more: a save waiting on it goes ahead.
    d_->closePage();
}

std::shared_ptr<sorvo::Completion<bool>> E2eInboxDrain::decryptionsCommitted()
{
    if (!d_->pageOpen)
        return nullptr;
    if (!d_->committedBarrier)
        d_->committedBarrier = std::make_shared<sorvo::Completion<bool>>();
    return d_->committedBarrier;
}

QCoro::Task<E2eDrainPass> E2eInboxDrain::drain(E2eDrainCallbacks callbacks, QString ownBareJid, qint64 ownDeviceId)
{
    const sorvo::OwnerGuard guard(d_->lifetime);
    Impl *const d = d_.get();
    // However the pass ends, a page it leaves open stops holding saves back.
    const Impl::PageCloser closer(guard, d);
    E2eDrainPass pass;
    int worked = 0;
    int left = 0;
    QSet<qint64> seen;
    // The store hands out rows never tried before first, then those that failed before. Rows
    // left pending because their sender device is not verified or their envelope did not check
    // out may come back for ever: they do not use up the pass, which reads on past them, so
    // they never hold newer rows back.
    for (;;) {
        auto reading = d->database.getPendingInbound();
        const QList<InboundCiphertext> page = co_await reading;
        if (!guard)
            co_return pass;
        const std::vector<InboundCiphertext> rows = unseenRows(page, seen);
        const bool fresh = !rows.empty();
        if (fresh)
            d->openPage();
        bool full = false;
        bool stopped = false;
        // The rows the pass may still take have their decryptions asked of the worker at once,
        // in order (the worker serves one at a time, so each session still turns row by row);
        // the worker decrypts the next rows while this thread stores the earlier ones. Only rows
        // this pass goes on to settle are asked for: a decrypted row left unsettled would find
        // its session already past it next time.
        std::size_t next = 0;
        while (next < rows.size() && !full && !stopped) {
            const std::size_t end = std::min(rows.size(), next + std::size_t(kPassRows - worked));
            for (std::size_t i = next; i < end; ++i) {
                auto asking = d->decryptAhead(rows[i], ownDeviceId);
                co_await asking;
                if (!guard)
                    co_return pass;
            }
            for (; next < end; ++next) {
                auto settling = d->settleRow(rows[next], callbacks, ownBareJid, ownDeviceId);
                const Impl::Outcome outcome = co_await settling;
                if (!guard)
                    co_return pass;
                if (outcome == Impl::Outcome::stopped) {
                    stopped = true;
                    break;
                }
                if (outcome == Impl::Outcome::handled)
                    ++pass.handled;
                if (outcome == Impl::Outcome::handled || outcome == Impl::Outcome::dropped)
                    ++left;
                if (outcome != Impl::Outcome::deferred && ++worked == kPassRows) {
                    full = true;
                    break;
                }
            }
        }
        d->ahead.clear();
        // What the next page read or the next pass finds pending must already be committed.
        auto settlingCommits = d->settleCommits(callbacks);
        const bool alive = co_await settlingCommits;
        if (!guard)
            co_return pass;
        d->closePage();
        // A page of rows that were only dropped (the own receipts a catch-up brings back) is
        // progress too: the rows behind it must not wait for the next arrival.
        pass.more = full && left > 0;
        if (!guard || !alive || full || !fresh)
            co_return pass;
    }
}

QCoro::Task<> E2eInboxDrain::Impl::decryptAhead(InboundCiphertext row, qint64 ownDeviceId)
{
    const sorvo::OwnerGuard guard(lifetime);
    auto reading = database.getActivePeerDevices(row.fromJid);
    const QList<PeerDevice> active = co_await reading;
    if (!guard)
        co_return;
    const std::optional<PeerDevice> device = senderDevice(active, row.senderDeviceId);
    if (!device)
        co_return;
    std::optional<E2eRidPayload> payload = extractPayloadForRid(row.encryptedXml, ownDeviceId);
    if (!payload)
        co_return;
    auto decrypting =
        worker.decryptInbound(row.fromJid, device->deviceId, device->curve25519, payload->type, payload->text, true);
    keepAhead(row.id, *device, std::move(*payload), std::move(decrypting));
}

void E2eInboxDrain::Impl::keepAhead(qint64 rowId, const PeerDevice &device, E2eRidPayload payload,
                                    QCoro::Task<std::optional<E2eWorkerDecrypted>> decrypting)
{
    ahead.insert_or_assign(rowId, Ahead{device, std::move(payload), std::move(decrypting)});
}

std::optional<E2eInboxDrain::Impl::Ahead> E2eInboxDrain::Impl::takeAhead(qint64 rowId)
{
    const auto it = ahead.find(rowId);
    if (it == ahead.end())
        return std::nullopt;
    std::optional<Ahead> taken(std::move(it->second));
    ahead.erase(it);
    return taken;
}

QCoro::Task<> E2eInboxDrain::Impl::commitMessage(InboundCiphertext row, ChatMessage message, OlmSession session,
                                                 const E2eDrainCallbacks &callbacks)
{
    const sorvo::OwnerGuard guard(lifetime);
    auto committing = database.commitDecryptedInbound(row.id, message, std::move(session));
    co_await committing;
    if (guard && callbacks.committed)
        callbacks.committed(message, row);
}

void E2eInboxDrain::Impl::startCommit(const InboundCiphertext &row, const ChatMessage &message, OlmSession session,
                                      const E2eDrainCallbacks &callbacks)
{
    inFlight.push_back(InFlight{row, commitMessage(row, message, std::move(session), callbacks)});
}

QCoro::Task<bool> E2eInboxDrain::Impl::settleCommits(const E2eDrainCallbacks &callbacks)
{
    const sorvo::OwnerGuard guard(lifetime);
    std::vector<InFlight> waiting = std::move(inFlight);
    inFlight.clear();
    bool alive = true;
    for (InFlight &entry : waiting) {
        std::exception_ptr error;
        try {
            co_await entry.commit;
        } catch (...) {
            error = std::current_exception();
        }
        if (!guard)
            co_return false;
        if (!error || !alive)
            continue;
        if (!worker.isReady()) {
            alive = false;
            continue;
        }
        logRowError(entry.row, errorText(error));
        std::exception_ptr recordError;
        try {
            auto failing = failRow(entry.row, callbacks, kDrainError + errorText(error));
            co_await failing;
        } catch (...) {
            recordError = std::current_exception();
        }
        if (!guard)
            co_return false;
        if (recordError)
            logRecordError(entry.row, recordError);
    }
    const bool ready = alive && worker.isReady();
    co_return ready;
}

QCoro::Task<E2eInboxDrain::Impl::Outcome> E2eInboxDrain::Impl::settleRow(InboundCiphertext row,
                                                                         const E2eDrainCallbacks &callbacks,
                                                                         QString ownBareJid, qint64 ownDeviceId)
{
    const sorvo::OwnerGuard guard(lifetime);
    if (!worker.isReady())
        co_return Outcome::stopped;
    std::exception_ptr error;
    try {
        auto stepping = rowStep(row, callbacks, ownBareJid, ownDeviceId);
        co_return co_await stepping;
    } catch (...) {
        error = std::current_exception();
    }
    // A worker stopped under the pass fails every request: that says nothing about the row.
    if (!guard || !worker.isReady())
        co_return Outcome::stopped;
    const QString text = errorText(error);
    logRowError(row, text);
    std::exception_ptr recordError;
    bool gone = false;
    try {
        auto failing = failRow(row, callbacks, kDrainError + text);
        gone = co_await failing;
    } catch (...) {
        recordError = std::current_exception();
    }
    if (!guard)
        co_return Outcome::stopped;
    if (recordError)
        logRecordError(row, recordError);
    co_return gone ? Outcome::dropped : Outcome::settled;
}

QCoro::Task<E2eInboxDrain::Impl::Outcome> E2eInboxDrain::Impl::rowStep(InboundCiphertext row,
                                                                       const E2eDrainCallbacks &callbacks,
                                                                       QString ownBareJid, qint64 ownDeviceId)
{
    const sorvo::OwnerGuard guard(lifetime);
    std::optional<Ahead> asked = takeAhead(row.id);

    // Only a device named in a list signed by the account's master key is stored active.
    std::optional<PeerDevice> device;
    if (asked) {
        device = asked->device;
    } else {
        auto reading = database.getActivePeerDevices(row.fromJid);
        const QList<PeerDevice> active = co_await reading;
        if (!guard)
            co_return Outcome::stopped;
        device = senderDevice(active, row.senderDeviceId);
    }
    if (!device) {
        auto marking = database.markInboundFailed(row.id, kUnverifiedSender);
        co_await marking;
        co_return Outcome::deferred;
    }

    std::optional<E2eRidPayload> payload;
    if (asked)
        payload = asked->payload;
    else
        payload = extractPayloadForRid(row.encryptedXml, ownDeviceId);
    if (!payload) {
        if (row.isControl) {
            auto dropping = database.markInboundProcessed(row.id);
            co_await dropping;
            co_return Outcome::dropped;
        }
        auto committing = database.commitPlaceholder(
            row.id, callbacks.buildPlaceholder(row, QString::fromUtf16(kDecryptNotForThisDevice)));
        co_await committing;
        co_return Outcome::handled;
    }

    // The session's state after this decryption comes back with it, and is what the row commits.
    std::optional<E2eWorkerDecrypted> decrypted;
    if (asked) {
        decrypted = co_await asked->decrypting;
    } else {
        auto decrypting = worker.decryptInbound(row.fromJid, device->deviceId, device->curve25519, payload->type,
                                                payload->text, true);
        decrypted = co_await decrypting;
    }
    if (!guard)
        co_return Outcome::stopped;
    if (!decrypted) {
        auto failing = failRow(row, callbacks, kWedged);
        const bool gone = co_await failing;
        if (!guard)
            co_return Outcome::stopped;
        startWedgedRecovery(callbacks.onWedged, row);
        co_return gone ? Outcome::dropped : Outcome::settled;
    }

    const E2eEnvelope envelope = parseEnvelope(decrypted->plaintext);
    const QString expectedTo = row.toJid.isEmpty() ? ownBareJid : row.toJid;
    // The worker decrypted with the stored key, so that is the session key checked.
    const E2eEnvelopeCheck check = checkEnvelope(envelope, row.fromJid, originIdOfDedupeKey(row.dedupeKey), expectedTo,
                                                 entryOf(*device), device->curve25519);
    if (!check.ok) {
        auto marking = database.markInboundFailed(row.id, kCheckFailed + check.reason);
        co_await marking;
        co_return Outcome::deferred;
    }

    if (envelope.meta.kind != E2eKind::msg && envelope.meta.kind != E2eKind::session) {
        // A control or a call signal may read what the messages before it wrote.
        auto settlingCommits = settleCommits(callbacks);
        const bool alive = co_await settlingCommits;
        if (!guard || !alive)
            co_return Outcome::stopped;
    }
    switch (envelope.meta.kind) {
    case E2eKind::msg: {
        auto building = callbacks.buildMessage(envelope, row);
        ChatMessage message = co_await building;
        if (!guard)
            co_return Outcome::stopped;
        startCommit(row, message, sessionRecord(row, decrypted->sessionId, decrypted->session, clock.nowMs()),
                    callbacks);
        co_return Outcome::handled;
    }
    case E2eKind::call: {
        auto signalling = applyIgnoringFailure(callbacks.onSignal, envelope, row);
        co_await signalling;
        break;
    }
    case E2eKind::session:
        break;
    case E2eKind::edit:
    case E2eKind::receipt:
    case E2eKind::displayed:
    case E2eKind::reaction: {
        auto applying = applyIgnoringFailure(callbacks.onControl, envelope, row);
        co_await applying;
        break;
    }
    }
    if (!guard)
        co_return Outcome::stopped;
    auto committing =
        database.commitSessionOnly(row.id, sessionRecord(row, decrypted->sessionId, decrypted->session, clock.nowMs()));
    co_await committing;
    co_return Outcome::handled;
}

QCoro::Task<bool> E2eInboxDrain::Impl::failRow(InboundCiphertext row, const E2eDrainCallbacks &callbacks,
                                               QString reason)
{
    if (!givesUp(row)) {
        auto marking = database.markInboundFailed(row.id, reason);
        co_await marking;
        co_return false;
    }
    if (row.isControl) {
        auto dropping = database.markInboundProcessed(row.id);
        co_await dropping;
    } else {
        auto committing =
            database.commitPlaceholder(row.id, callbacks.buildPlaceholder(row, QString::fromUtf16(kDecryptFailed)));
        co_await committing;
    }
    co_return true;
}

} // namespace varnel::e2e
