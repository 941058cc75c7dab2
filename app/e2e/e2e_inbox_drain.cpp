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
#include <deque>
#include <exception>
#include <limits>
#include <set>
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
std::vector<InboundCiphertext> unseenRows(const QList<InboundCiphertext> &page, QSet<qint64> &seen,
                                          const std::function<bool(const InboundCiphertext &)> &admits)
{
    std::vector<InboundCiphertext> rows;
    for (const InboundCiphertext &row : page) {
        if (seen.contains(row.id))
            continue;
        if (admits && !admits(row))
            break;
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

    // One pass: at most 40 rows taken, read a page at a time.
    struct Pass {
        E2eDrainPass result;
        int worked = 0; // rows taken: all but the deferred ones
        int left = 0;   // rows that left the queue
        QSet<qint64> seen;
        std::vector<InboundCiphertext> rows; // the page being worked on, rows met before left out
        std::size_t next = 0;                // its first row not yet settled
        std::size_t asked = 0;               // its rows up to here have their decryptions asked
        bool fresh = false;                  // the page held rows the pass had not met
        bool full = false;
        bool stopped = false;
    };
    // Reads the pass's next page, past the rows whose commits are still on their way, and asks
    // the worker for the decryptions of the rows the pass may still take.
    QCoro::Task<> readPage(Pass &pass, const E2eDrainCallbacks &callbacks, qint64 ownDeviceId);
    QCoro::Task<> askDecryptions(Pass &pass, qint64 ownDeviceId);
    // Settles the pass's rows, reading on while it is neither full nor out of rows. Leaves the
    // message commits it starts in flight.
    QCoro::Task<> workPass(Pass &pass, const E2eDrainCallbacks &callbacks, QString ownBareJid, qint64 ownDeviceId);
    // Passes back to back; see drainPasses.
    QCoro::Task<> runPasses(const E2eDrainCallbacks &callbacks, QString ownBareJid, qint64 ownDeviceId,
                            const E2eDrainRun &run);

    QCoro::Task<Outcome> settleRow(InboundCiphertext row, const E2eDrainCallbacks &callbacks, QString ownBareJid,
                                   qint64 ownDeviceId);
    QCoro::Task<Outcome> rowStep(InboundCiphertext row, const E2eDrainCallbacks &callbacks, QString ownBareJid,
                                 qint64 ownDeviceId);
    // Gives the row up (a placeholder, or dropped when it was a control row) or records the
    // failure on it; true when the row left the queue.
    QCoro::Task<bool> failRow(InboundCiphertext row, const E2eDrainCallbacks &callbacks, QString reason);
    // A message row's commit, and the committed callback after it. The callback is a copy: the
    // commit may end after the pass that started it.
    QCoro::Task<> commitMessage(InboundCiphertext row, ChatMessage message, OlmSession session,
                                std::function<void(const ChatMessage &, const InboundCiphertext &)> committed,
                                quint64 decryption);
    // Waits for the message commits in flight that the given pass (or one before it) started, all
    // of them when none is given; a row whose commit failed is recorded as failed. False when
    // the drain or the worker went away meanwhile.
    QCoro::Task<bool> settleCommits(const E2eDrainCallbacks &callbacks, std::optional<int> upToPass = std::nullopt);
    void startCommit(const InboundCiphertext &row, const ChatMessage &message, OlmSession session,
                     const E2eDrainCallbacks &callbacks);
    // The rows whose commits are still on their way: a page read meanwhile passes over them.
    QList<qint64> committingRows() const;

    // Message commits go to the store without waiting for each other: the store's writer lets
    // those that queue up while one commits share the next transaction, so a pass costs a few
    // commits instead of one a row. Nothing waits for them but a control or a signal, which may
    // read what they write, and the end of the run; the next pass reads and decrypts meanwhile,
    // passing over their rows.
    struct InFlight {
        InboundCiphertext row;
        int pass = 0;
        QCoro::Task<> commit;
    };
    std::deque<InFlight> inFlight;
    int passNumber = 0; // of the pass now working
    // The running run's admits (E2eDrainRun::admits).
    std::function<bool(const InboundCiphertext &)> admits;

    // A row's decryption asked of the worker before the row's turn, with what it was asked with.
    struct Ahead {
        PeerDevice device;
        E2eRidPayload payload;
        QCoro::Task<std::optional<E2eWorkerDecrypted>> decrypting;
    };
    // Kept from one pass and run to the next while their rows stay pending: the worker has
    // decrypted them, or will, and could not decrypt them again.
    std::unordered_map<qint64, Ahead> ahead; // by row id
    // A row decrypted whose outcome is not yet written: the worker's session has moved past its
    // message, so the row's next try (after a step or a commit that failed) reads the plaintext
    // from here. Left when the row is settled or given up; lives as long as the worker does.
    struct Decrypted {
        PeerDevice device;
        E2eWorkerDecrypted result;
    };
    std::unordered_map<qint64, Decrypted> decryptedRows; // by row id
    void keepDecrypted(qint64 rowId, const PeerDevice &device, const E2eWorkerDecrypted &result)
    {
        decryptedRows.insert_or_assign(rowId, Decrypted{device, result});
    }
    std::optional<Decrypted> keptDecryption(qint64 rowId) const
    {
        const auto it = decryptedRows.find(rowId);
        return it == decryptedRows.end() ? std::nullopt : std::optional<Decrypted>(it->second);
    }
    void forgetRow(qint64 rowId)
    {
        ahead.erase(rowId);
        decryptedRows.erase(rowId);
    }
    // Asks the worker for the row's decryption when its sender device is known and the row holds
    // a payload for this device; otherwise the row's step finds out why on its own.
    QCoro::Task<> decryptAhead(InboundCiphertext row, qint64 ownDeviceId);
    void keepAhead(qint64 rowId, const PeerDevice &device, E2eRidPayload payload,
                   QCoro::Task<std::optional<E2eWorkerDecrypted>> decrypting);
    std::optional<Ahead> takeAhead(qint64 rowId);

    // Every decryption asked of the worker is numbered, and open until its row is settled: its
    // message and session committed, or its outcome written. A save waiting for the decryptions
    // asked so far is let go once all of them are closed, however many are asked after it.
    quint64 lastDecryption = 0;
    std::set<quint64> openDecryptions;
    std::unordered_map<qint64, quint64> decryptionOfRow; // open, not yet handed to a commit
    struct Barrier {
        quint64 upTo;
        std::shared_ptr<sorvo::Completion<bool>> completion;
    };
    std::deque<Barrier> barriers; // in the order of upTo
    void openDecryption(qint64 rowId)
    {
        openDecryptions.insert(++lastDecryption);
        decryptionOfRow.insert_or_assign(rowId, lastDecryption);
    }
    // The row's open decryption, now the caller's to close; 0 when it has none.
    quint64 takeDecryption(qint64 rowId)
    {
        const auto it = decryptionOfRow.find(rowId);
        if (it == decryptionOfRow.end())
            return 0;
        const quint64 number = it->second;
        decryptionOfRow.erase(it);
        return number;
    }
    void closeDecryption(quint64 number)
    {
        if (number == 0)
            return;
        openDecryptions.erase(number);
        releaseBarriers();
    }
    void closeRowDecryption(qint64 rowId) { closeDecryption(takeDecryption(rowId)); }
    void releaseBarriers()
    {
        while (!barriers.empty() && (openDecryptions.empty() || barriers.front().upTo < *openDecryptions.begin())) {
            const std::shared_ptr<sorvo::Completion<bool>> waiting = std::move(barriers.front().completion);
            barriers.pop_front();
            waiting->complete(true);
        }
    }
    // Nothing this drain asked for commits any more (the run ended): every save waiting goes on.
    void closeAllDecryptions()
    {
        openDecryptions.clear();
        decryptionOfRow.clear();
        releaseBarriers();
    }
    std::shared_ptr<sorvo::Completion<bool>> barrier()
    {
        if (openDecryptions.empty())
            return nullptr;
        if (barriers.empty() || barriers.back().upTo != lastDecryption)
            barriers.push_back(Barrier{lastDecryption, std::make_shared<sorvo::Completion<bool>>()});
        return barriers.back().completion;
    }

    ChatDatabase &database;
    E2eWorker &worker;
    sorvo::Clock &clock;
    // Ends first in the destructor: a pass resumed by the worker or the store after that stops.
    sorvo::LifetimeToken lifetime;
};

namespace {

// drain() is one run of one pass; built here, outside the coroutine (GCC 12 and lambdas).
E2eDrainRun singlePassRun(std::optional<E2eDrainPass> &out)
{
    E2eDrainRun run;
    run.goOn = [] { return false; };
    run.passCommitted = [&out](const E2eDrainPass &pass) { out = pass; };
    return run;
}

} // namespace

E2eInboxDrain::E2eInboxDrain(ChatDatabase &database, E2eWorker &worker, sorvo::Clock &clock)
    : d_(std::make_unique<Impl>(database, worker, clock))
{
}

E2eInboxDrain::~E2eInboxDrain()
{
    d_->lifetime.end();
    // Nothing of this drain commits any more: a save waiting on it goes ahead.
    d_->closeAllDecryptions();
}

std::shared_ptr<sorvo::Completion<bool>> E2eInboxDrain::decryptionsCommitted()
{
    return d_->barrier();
}

QCoro::Task<E2eDrainPass> E2eInboxDrain::drain(E2eDrainCallbacks callbacks, QString ownBareJid, qint64 ownDeviceId)
{
    std::optional<E2eDrainPass> pass;
    auto running = drainPasses(std::move(callbacks), std::move(ownBareJid), ownDeviceId, singlePassRun(pass));
    co_await running;
    co_return pass.value_or(E2eDrainPass());
}

QCoro::Task<> E2eInboxDrain::drainPasses(E2eDrainCallbacks callbacks, QString ownBareJid, qint64 ownDeviceId,
                                         E2eDrainRun run)
{
    const sorvo::OwnerGuard guard(d_->lifetime);
    Impl *const d = d_.get();
    std::exception_ptr error;
    try {
        auto running = d->runPasses(callbacks, ownBareJid, ownDeviceId, run);
        co_await running;
    } catch (...) {
        error = std::current_exception();
    }
    if (!guard)
        co_return;
    if (error) {
        // A read that failed leaves the commits already started: they end before the run does.
        try {
            auto settling = d->settleCommits(callbacks);
            co_await settling;
        } catch (...) {
        }
        if (!guard)
            co_return;
    }
    d->admits = nullptr;
    d->closeAllDecryptions();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> E2eInboxDrain::Impl::runPasses(const E2eDrainCallbacks &callbacks, QString ownBareJid, qint64 ownDeviceId,
                                             const E2eDrainRun &run)
{
    const sorvo::OwnerGuard guard(lifetime);
    admits = run.admits;
    Pass pass;
    passNumber += 1;
    auto reading = readPage(pass, callbacks, ownDeviceId);
    co_await reading;
    if (!guard)
        co_return;
    // The pass before the one working, whose commits may still be on their way.
    std::optional<std::pair<int, E2eDrainPass>> committing;
    for (;;) {
        auto working = workPass(pass, callbacks, ownBareJid, ownDeviceId);
        co_await working;
        if (!guard)
            co_return;
        const bool progress = pass.result.handled > 0 || pass.result.more;
        const bool goOn = !pass.stopped && progress && run.goOn && run.goOn();
        const std::pair<int, E2eDrainPass> ended(passNumber, pass.result);
        if (goOn) {
            // The next pass reads and has its decryptions asked before the receipts of the pass
            // reported below are: the worker takes requests in order, and the rows come first.
            pass = Pass();
            passNumber += 1;
            auto next = readPage(pass, callbacks, ownDeviceId);
            co_await next;
            if (!guard)
                co_return;
        }
        if (committing) {
            // Started two passes ago, so long done as a rule.
            auto settling = settleCommits(callbacks, committing->first);
            const bool alive = co_await settling;
            if (!guard)
                co_return;
            if (run.passCommitted)
                run.passCommitted(committing->second);
            if (!guard)
                co_return;
            if (!alive)
                break;
        }
        committing = ended;
        if (!goOn)
            break;
    }
    // What the next run or a page read later finds pending must already be committed.
    auto settling = settleCommits(callbacks);
    co_await settling;
    if (!guard)
        co_return;
    if (committing && run.passCommitted)
        run.passCommitted(committing->second);
}

QCoro::Task<> E2eInboxDrain::Impl::readPage(Pass &pass, const E2eDrainCallbacks &callbacks, qint64 ownDeviceId)
{
    const sorvo::OwnerGuard guard(lifetime);
    auto reading = database.getPendingInbound(committingRows());
    const QList<InboundCiphertext> page = co_await reading;
    if (!guard)
        co_return;
    pass.rows = unseenRows(page, pass.seen, admits);
    pass.fresh = !pass.rows.empty();
    if (pass.fresh && callbacks.pageRead) {
        const QList<InboundCiphertext> rows(pass.rows.cbegin(), pass.rows.cend());
        auto noting = callbacks.pageRead(rows);
        co_await noting;
        if (!guard)
            co_return;
    }
    pass.next = 0;
    pass.asked = 0;
    auto asking = askDecryptions(pass, ownDeviceId);
    co_await asking;
}

QCoro::Task<> E2eInboxDrain::Impl::askDecryptions(Pass &pass, qint64 ownDeviceId)
{
    // The rows the pass may still take have their decryptions asked of the worker at once, in
    // order (the worker serves one at a time, so each session still turns row by row); the
    // worker decrypts the next rows while this thread stores the earlier ones. Only rows this
    // pass goes on to settle are asked for; one left unsettled all the same (the run failed or
    // stopped) finds its decryption kept at its next turn, its session being past it by then.
    const sorvo::OwnerGuard guard(lifetime);
    const std::size_t end = std::min(pass.rows.size(), pass.next + std::size_t(kPassRows - pass.worked));
    for (std::size_t i = pass.asked; i < end; ++i) {
        auto asking = decryptAhead(pass.rows[i], ownDeviceId);
        co_await asking;
        if (!guard)
            co_return;
    }
    pass.asked = std::max(pass.asked, end);
}

QCoro::Task<> E2eInboxDrain::Impl::workPass(Pass &pass, const E2eDrainCallbacks &callbacks, QString ownBareJid,
                                            qint64 ownDeviceId)
{
    const sorvo::OwnerGuard guard(lifetime);
    // The store hands out rows never tried before first, then those that failed before. Rows
    // left pending because their sender device is not verified or their envelope did not check
    // out may come back for ever: they do not use up the pass, which reads on past them, so
    // they never hold newer rows back.
    for (;;) {
        while (pass.next < pass.rows.size() && !pass.full && !pass.stopped) {
            if (pass.next == pass.asked) {
                auto asking = askDecryptions(pass, ownDeviceId);
                co_await asking;
                if (!guard)
                    co_return;
            }
            for (; pass.next < pass.asked; ++pass.next) {
                const InboundCiphertext &row = pass.rows[pass.next];
                auto settling = settleRow(row, callbacks, ownBareJid, ownDeviceId);
                const Outcome outcome = co_await settling;
                if (!guard)
                    co_return;
                // A row handed to a commit closes its decryption there; any other is done.
                closeRowDecryption(row.id);
                if (outcome == Outcome::stopped) {
                    pass.stopped = true;
                    break;
                }
                if (outcome == Outcome::handled)
                    ++pass.result.handled;
                if (outcome == Outcome::handled || outcome == Outcome::dropped)
                    ++pass.left;
                if (outcome != Outcome::deferred && ++pass.worked == kPassRows) {
                    pass.full = true;
                    break;
                }
            }
        }
        // A page of rows that were only dropped (the own receipts a catch-up brings back) is
        // progress too: the rows behind it must not wait for the next arrival.
        pass.result.more = pass.full && pass.left > 0;
        if (pass.stopped || pass.full || !pass.fresh)
            break;
        auto reading = readPage(pass, callbacks, ownDeviceId);
        co_await reading;
        if (!guard)
            co_return;
        if (!pass.fresh)
            break;
    }
}

QCoro::Task<> E2eInboxDrain::Impl::decryptAhead(InboundCiphertext row, qint64 ownDeviceId)
{
    // Asked again, the worker would find its session already past the row.
    if (ahead.contains(row.id) || decryptedRows.contains(row.id))
        co_return;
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
    openDecryption(row.id);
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

QCoro::Task<>
E2eInboxDrain::Impl::commitMessage(InboundCiphertext row, ChatMessage message, OlmSession session,
                                   std::function<void(const ChatMessage &, const InboundCiphertext &)> committed,
                                   quint64 decryption)
{
    const sorvo::OwnerGuard guard(lifetime);
    std::exception_ptr error;
    try {
        auto committing = database.commitDecryptedInbound(row.id, message, std::move(session));
        co_await committing;
    } catch (...) {
        error = std::current_exception();
    }
    if (!guard)
        co_return;
    closeDecryption(decryption);
    if (error)
        std::rethrow_exception(error);
    forgetRow(row.id);
    if (committed)
        committed(message, row);
}

void E2eInboxDrain::Impl::startCommit(const InboundCiphertext &row, const ChatMessage &message, OlmSession session,
                                      const E2eDrainCallbacks &callbacks)
{
    inFlight.push_back(InFlight{
        row, passNumber, commitMessage(row, message, std::move(session), callbacks.committed, takeDecryption(row.id))});
}

QList<qint64> E2eInboxDrain::Impl::committingRows() const
{
    QList<qint64> ids;
    ids.reserve(qsizetype(inFlight.size()));
    // One whose commit failed stays pending until its failure is recorded: it is passed over too.
    for (const InFlight &entry : inFlight)
        ids.append(entry.row.id);
    return ids;
}

QCoro::Task<bool> E2eInboxDrain::Impl::settleCommits(const E2eDrainCallbacks &callbacks, std::optional<int> upToPass)
{
    const sorvo::OwnerGuard guard(lifetime);
    std::vector<InFlight> waiting;
    while (!inFlight.empty() && (!upToPass || inFlight.front().pass <= *upToPass)) {
        waiting.push_back(std::move(inFlight.front()));
        inFlight.pop_front();
    }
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
            if (co_await failing)
                forgetRow(entry.row.id);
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
    if (gone)
        forgetRow(row.id);
    co_return gone ? Outcome::dropped : Outcome::settled;
}

QCoro::Task<E2eInboxDrain::Impl::Outcome> E2eInboxDrain::Impl::rowStep(InboundCiphertext row,
                                                                       const E2eDrainCallbacks &callbacks,
                                                                       QString ownBareJid, qint64 ownDeviceId)
{
    const sorvo::OwnerGuard guard(lifetime);
    // Only a device named in a list signed by the account's master key is stored active.
    std::optional<PeerDevice> device;
    // The session's state after this decryption comes back with it, and is what the row commits.
    std::optional<E2eWorkerDecrypted> decrypted;
    // Decrypted on an earlier try whose step or commit failed: the session is past it now.
    std::optional<Decrypted> kept = keptDecryption(row.id);
    if (kept) {
        device = kept->device;
        decrypted = kept->result;
    } else {
        std::optional<Ahead> asked = takeAhead(row.id);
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

        if (asked) {
            decrypted = co_await asked->decrypting;
        } else {
            openDecryption(row.id);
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
        keepDecrypted(row.id, *device, *decrypted);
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
    if (guard)
        forgetRow(row.id);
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
