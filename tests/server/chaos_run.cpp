/*
 * Runs two accounts against each other through connections that are cut on purpose, then audits
 * what each store ended up holding. runChaos puts every side behind its own proxy, sends numbered
 * messages while the proxies cut, stops the cutting, waits for the stores to settle and calls
 * checkDelivery once per direction. The audit joins three records by message id: the sender's
 * rows, the receiver's rows and the ids a server module wrote to a file. That file needs a server
 * started with chaosServerOptions. All findings add up in one ChaosFigures, as counts plus a
 * readable line for each problem.
 */
#include "chaos_run.h"

#include "service_device.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/handler/events.h"
#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_event.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace varnel::test {

namespace {

// Notes the id of every chat message a client hands the server, before anything else sees it.
const QByteArray kSeenModule = R"(
local path = prosody.paths.data .. "/chaos-seen.txt";
local function note(event)
    local origin, stanza = event.origin, event.stanza;
    if origin and origin.type == "c2s" and stanza.attr.type == "chat" and stanza.attr.id then
        local file = io.open(path, "a");
        if file then
            file:write(tostring(origin.username), " ", stanza.attr.id, "\n");
            file:close();
        end
    end
end
module:hook("pre-message/bare", note, 1000);
module:hook("pre-message/full", note, 1000);
module:hook("pre-message/host", note, 1000);
)";

// In the server's data folder.
const QString kSeenFile = QStringLiteral("data/chaos-seen.txt");

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// One side of the run: its device, its proxy, what it sent and when its cuts happened.
struct Side {
    // Declared before the device so that it is destroyed after it: the client's connection runs
    // through this proxy until the device has gone.
    std::unique_ptr<ChaosProxy> proxy;
    std::unique_ptr<ServiceDevice<CountingService>> device;
    QString peer;
    QString prefix;              // "chaos <user> "
    std::optional<qint64> cutAt; // the oldest cut not yet followed by a session
    // Counts the cuts scheduled after a resumption, to hold them under the limit. The figures
    // count the proxy's records instead, which can be fewer if no connection was open when the
    // timer fired.
    int resumedCuts = 0;
    int resumptions = 0;
    // Empty until the resumption handler is installed, which an early return from runChaos does
    // not reach.
    std::function<void()> unsubscribe;
};

// Takes its strings by value, since the detached coroutine outlives the temporaries of the loop
// that started it. The service is a bare pointer and has to outlive the send. The returned message
// is dropped: the outcome is judged later from the stores.
QCoro::Task<> sendOne(XmppService *service, QString peer, QString body)
{
    QCoro::Task<ChatMessage> sending = service->sendMessage(std::move(peer), std::move(body));
    co_await std::move(sending);
}

// The number behind the prefix, or -1 if the body starts differently or the rest is not wholly a
// number. With the prefix "chaos anna ", "chaos anna 12" gives 12 and "chaos anna 12x" gives -1.
int numberIn(const QString &body, const QString &prefix)
{
    if (!body.startsWith(prefix))
        return -1;
    bool ok = false;
    const int n = body.mid(prefix.size()).toInt(&ok);
    return ok ? n : -1;
}

} // namespace

// The trailing space is part of the match: without it the prefix for "ann" would also fit the
// bodies of "anna".
QString chaosBodyPrefix(const QString &user)
{
    return QStringLiteral("chaos %1 ").arg(user);
}

// With an even count this takes the upper of the two middle values, not their mean: 100, 200, 300
// and 400 give index 2, so 300. Without any reconnect it is 0.
qint64 ChaosFigures::reconnectMedian() const
{
    if (reconnectMs.isEmpty())
        return 0;
    QList<qint64> sorted = reconnectMs;
    std::sort(sorted.begin(), sorted.end());
    return sorted.at(sorted.size() / 2);
}

qint64 ChaosFigures::reconnectMax() const
{
    // max_element returns the end iterator for an empty list, which must not be dereferenced.
    return reconnectMs.isEmpty() ? 0 : *std::max_element(reconnectMs.cbegin(), reconnectMs.cend());
}

// The stricter verdict: everything intact() asks for, and the receivers' rows in sending order
// too.
bool ChaosFigures::clean() const
{
    return intact() && outOfOrder == 0;
}

bool ChaosFigures::intact() const
{
    // Zero counts alone do not pass: a run whose wait ran out fails even if its stores agree by
    // the time they are checked. Order is left out here on purpose of the two verdicts; clean()
    // adds it.
    return settled && lost == 0 && duplicated == 0 && wrong == 0 && undecryptable == 0 && unsettled == 0 &&
           sentUnseen == 0;
}

QString ChaosFigures::summary() const
{
    // Each arg() fills the lowest placeholder still left, so the calls have to stay in the order
    // of the numbers. The last one is filled with nothing when the run settled. The run time is
    // cut to whole seconds.
    return QStringLiteral("messages %1, cuts %2 (handshake %3, after resumption %4, resets %5, FINs %6), "
                          "resumptions %7, lost %8, duplicated %9, out of order %10, wrong %11, undecryptable %12, "
                          "unsettled %13, sent but unseen %14, reconnect median %15 ms, max %16 ms, run %17 s%18")
        .arg(messages)
        .arg(cuts)
        .arg(handshakeCuts)
        .arg(resumedCuts)
        .arg(resets)
        .arg(fins)
        .arg(resumptions)
        .arg(lost)
        .arg(duplicated)
        .arg(outOfOrder)
        .arg(wrong)
        .arg(undecryptable)
        .arg(unsettled)
        .arg(sentUnseen)
        .arg(reconnectMedian())
        .arg(reconnectMax())
        .arg(runMs / 1000)
        .arg(settled ? QString() : QStringLiteral(", NOT SETTLED"));
}

TestServerOptions chaosServerOptions(const QStringList &users)
{
    TestServerOptions options = serviceServerOptions(users);
    // The same name has to stand in both entries: one carries the module's source, the other lists
    // it among the extra modules.
    options.testModules.insert(QStringLiteral("chaos_seen"), kSeenModule);
    options.extraModules.append(QStringLiteral("chaos_seen"));
    return options;
}

// Maps a user name, without its domain, to the ids the server saw from that user. A message sent
// again after a drop logs its id twice and collapses in the set. If the file cannot be opened the
// map is empty, and checkDelivery then reports every sent message as unseen.
QHash<QString, QSet<QString>> serverSeenIds(const TestServer &server)
{
    QHash<QString, QSet<QString>> seen;
    QFile file(QDir(server.directory()).filePath(kSeenFile));
    if (!file.open(QIODevice::ReadOnly))
        return seen;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        // Drops the empty piece after the last newline, and any line that is not exactly a name
        // and an id.
        if (parts.size() == 2)
            seen[QString::fromUtf8(parts[0])].insert(QString::fromUtf8(parts[1]));
    }
    return seen;
}

// The ciphertext rows a store still holds once its drain has tried each of them, or once the
// wait runs out. The stores settle while the last receipts and markers may still be on their
// way (a drain that ran at the last moment sends them after its pass); one that has just come is
// not left behind until the drain has had its turn at it, and one the drain never tries is still
// reported.
QList<InboundCiphertext> pendingOnceTried(ChatDatabase &db)
{
    constexpr std::chrono::milliseconds kTryLimit{2000};
    QList<InboundCiphertext> pending;
    qint64 lastLook = 0;
    const bool tried = waitUntil(
        [&] {
            // The store is read every 50 ms, not at every turn of the event loop.
            if (now() - lastLook < 50)
                return false;
            lastLook = now();
            pending = await(db.getPendingInbound());
            // Also true for an empty queue, so a store with nothing pending ends the wait at its
            // first look.
            return std::none_of(pending.cbegin(), pending.cend(),
                                [](const InboundCiphertext &row) { return row.attempts == 0; });
        },
        kTryLimit);
    // The last look may be up to 50 ms old when the wait runs out, so the report is built from a
    // fresh read.
    if (!tried)
        pending = await(db.getPendingInbound());
    return pending;
}

// Checks one direction only and adds to the figures, so a run needs two calls with the roles
// swapped. Rows are matched by localId, and the body's number serves to verify content and order.
// One message can count under several headings: one that failed to send is both unsettled and
// lost.
void checkDelivery(ChatDatabase &from, const QString &fromBare, ChatDatabase &to, const QString &toBare,
                   const QSet<QString> &seenFromSender, ChaosFigures &figures)
{
    // This name has to equal the user name the bodies were built with, or no row would match the
    // prefix and the check would find nothing to count.
    const QString fromName = fromBare.section(QLatin1Char('@'), 0, 0);
    const QString toName = toBare.section(QLatin1Char('@'), 0, 0);
    const QString prefix = chaosBodyPrefix(fromName);
    QHash<QString, int> numberById;
    // Sorted by number, so that lost messages are reported in sending order.
    QMap<int, QString> idByNumber;
    // The sender's rows: each one its store accepted must be sent or delivered, and seen by the
    // server if it says so.
    for (const ChatMessage &m : await(from.getMessages(toBare, 1000000))) {
        const int n = numberIn(m.body, prefix);
        if (!m.isOutgoing || n < 0)
            continue;
        numberById.insert(m.localId, n);
        idByNumber.insert(n, m.localId);
        ++figures.messages;
        if (m.deliveryStatus != DeliveryStatus::kSent && m.deliveryStatus != DeliveryStatus::kDisplayed) {
            ++figures.unsettled;
            figures.problems.append(QStringLiteral("%1 #%2 (%3) ends with status %4")
                                        .arg(fromName)
                                        .arg(n)
                                        .arg(m.localId)
                                        .arg(m.deliveryStatus));
        } else if (!seenFromSender.contains(m.localId)) {
            ++figures.sentUnseen;
            figures.problems.append(QStringLiteral("%1 #%2 (%3) is marked %4 but the server never got it")
                                        .arg(fromName)
                                        .arg(n)
                                        .arg(m.localId)
                                        .arg(m.deliveryStatus));
        }
    }
    // The receiver's rows, oldest first as the conversation shows them: sorted the way the
    // program sorts its window, by time, then place, then id, rather than trusting the order
    // the query happened to return rows in.
    QList<ChatMessage> received;
    for (const ChatMessage &m : await(to.getMessages(fromBare, 1000000))) {
        if (!m.isOutgoing)
            received.append(m);
    }
    std::sort(received.begin(), received.end(), canonicalLessAsc);
    // Rows per id, whatever their state. A row that could not be decrypted still counts as a copy,
    // so its message is not reported as lost as well.
    QHash<QString, int> copies;
    int highest = 0;
    qint64 highestAt = 0;
    qint64 highestSeq = 0;
    bool highestArchived = false;
    for (const ChatMessage &m : received) {
        const int n = numberById.value(m.localId, -1);
        if (n < 0) {
            ++figures.wrong;
            figures.problems.append(QStringLiteral("%1 holds a row from %2 under an unknown id %3: %4")
                                        .arg(toName, fromName, m.localId, m.body.left(60)));
            // An unknown id has no number to compare, so it must not touch the copies or the order
            // check.
            continue;
        }
        // Each copy beyond the first counts, so three rows of one message make two duplicates. The
        // extra row still goes through the content and order checks below.
        if (++copies[m.localId] > 1) {
            ++figures.duplicated;
            figures.problems.append(QStringLiteral("%1 holds %2 #%3 twice").arg(toName, fromName).arg(n));
        }
        if (m.decryptState != QLatin1String("ok")) {
            ++figures.undecryptable;
            figures.problems.append(
                QStringLiteral("%1 holds %2 #%3 as %4").arg(toName, fromName).arg(n).arg(m.decryptState));
        } else if (numberIn(m.body, prefix) != n) {
            ++figures.wrong;
            figures.problems.append(QStringLiteral("%1 holds %2 #%3 with the body \"%4\"")
                                        .arg(toName, fromName)
                                        .arg(n)
                                        .arg(m.body.left(60)));
        }
        // Compares with the highest number so far, not with the row before. For 1, 2, 5, 3, 4, 6
        // the highest stays 5 while 3 and 4 pass, which gives two out of order. A copy directly
        // behind its original has an equal number and does not count here.
        if (n < highest) {
            ++figures.outOfOrder;
            figures.problems.append(
                QStringLiteral("%1 holds %2 #%3 (at %4, place %5, %6) after #%7 (at %8, place %9, %10)")
                    .arg(toName, fromName)
                    .arg(n)
                    .arg(m.timestamp % 100000)
                    .arg(m.arrivalSeq)
                    .arg(m.mamId ? QStringLiteral("archived") : QStringLiteral("live"))
                    .arg(highest)
                    .arg(highestAt % 100000)
                    .arg(highestSeq)
                    .arg(highestArchived ? QStringLiteral("archived") : QStringLiteral("live")));
        } else {
            highest = n;
            highestAt = m.timestamp;
            highestSeq = m.arrivalSeq;
            highestArchived = m.mamId.has_value();
        }
    }
    // Goes by what the sender stored, whatever its status, so a message the sender gave up on is
    // reported here too.
    for (auto it = idByNumber.cbegin(); it != idByNumber.cend(); ++it) {
        if (!copies.contains(it.value())) {
            ++figures.lost;
            figures.problems.append(
                QStringLiteral("%1 never got %2 #%3 (%4)").arg(toName, fromName).arg(it.key()).arg(it.value()));
        }
    }
    for (const InboundCiphertext &row : pendingOnceTried(to)) {
        // The queue belongs to the whole store; only ciphertexts from this direction's sender
        // concern this check.
        if (!sameBareJid(row.fromJid, fromBare))
            continue;
        ++figures.undecryptable;
        // Say enough to tell a message from a receipt, and whether its message is held anyway.
        const QString origin = row.dedupeKey.section(QLatin1Char('|'), 1);
        // The key's part after its first '|' is taken as a message id: "x|y|z" would give "y|z".
        // It is looked up among the rows received above.
        const bool held = copies.contains(origin);
        figures.problems.append(QStringLiteral("%1 still holds a ciphertext from %2 (%3): %4; %5, %6, %7 tries, "
                                               "server order %8, its message %9")
                                    .arg(toName, fromName, row.dedupeKey,
                                         row.failedReason.value_or(QStringLiteral("pending")),
                                         row.isControl ? QStringLiteral("control") : QStringLiteral("not control"),
                                         row.mamId ? QStringLiteral("archived") : QStringLiteral("live"))
                                    .arg(row.attempts)
                                    .arg(row.serverOrder % 100000)
                                    .arg(held ? QStringLiteral("is held") : QStringLiteral("is not held")));
    }
}

// Blocks until the run is over, turning the event loop in its waits. If a proxy cannot listen or
// the accounts do not come up, it returns early with a problem noted and nothing checked.
ChaosFigures runChaos(const TestServer &server, const QString &userA, const QString &userB,
                      const ChaosRunOptions &options)
{
    ChaosFigures figures;
    QElapsedTimer run;
    run.start();
    const auto say = [&](const QString &line) {
        if (options.progress)
            options.progress(line);
    };
    // Shared by both sides, for the send gaps and the choice to cut after a resumption. The seed
    // fixes the sequence of draws, but the timing of network events decides which draw goes where.
    QRandomGenerator random(options.seed);

    // The handlers below keep references to these elements, so they must stay in place for the
    // whole run.
    Side sides[2];
    const QString users[2] = {userA, userB};
    for (int i = 0; i < 2; ++i) {
        Side &side = sides[i];
        side.proxy = std::make_unique<ChaosProxy>(server.httpsPort());
        if (!side.proxy->listen()) {
            figures.problems.append(QStringLiteral("proxy: ") + side.proxy->errorString());
            return figures;
        }
        side.device = std::make_unique<ServiceDevice<CountingService>>(server, users[i], QStringLiteral("chaos"));
        // Leads the client through the proxy instead of straight to the server. The proxy has a
        // port only once listen() has succeeded.
        side.device->webSocketUrl = QUrl(QStringLiteral("wss://127.0.0.1:%1/xmpp-websocket").arg(side.proxy->port()));
        side.prefix = chaosBodyPrefix(users[i]);
        QObject::connect(side.proxy.get(), &ChaosProxy::connectionCut, side.proxy.get(),
                         [&side](const ChaosProxy::Cut &) {
                             // Later cuts leave the first time alone, so the figure covers the
                             // whole outage: cuts at 1000 and 3000 with a session at 4500 give
                             // 3500 ms, not 1500.
                             if (!side.cutAt)
                                 side.cutAt = now();
                         });
    }
    sides[0].peer = sides[1].device->bare();
    sides[1].peer = sides[0].device->bare();

    const auto watch = [&](Side &side) {
        QObject::connect(side.device->service.get(), &XmppService::state, side.device->service.get(),
                         [&side, &figures](const XmppEvent &event) {
                             if (event.type == XmppEventType::connected && side.cutAt) {
                                 figures.reconnectMs.append(now() - *side.cutAt);
                                 side.cutAt.reset();
                             }
                         });
    };
    for (Side &side : sides) {
        side.device->start();
        // Attached between start() and connect(), so the handler is in place before the first
        // session. That session follows no cut and adds no figure.
        watch(side);
        side.device->connect();
    }
    const bool up = waitUntil(
        [&] {
            return sides[0].device->encryptionUp() && sides[1].device->encryptionUp() &&
                   sides[0].device->service->catchUps >= 1 && sides[1].device->service->catchUps >= 1;
        },
        std::chrono::milliseconds(60000));
    // Each side must also see the other's devices before any message goes out. The proxies have
    // not been told to cut yet, so all of this setup runs over connections they merely relay.
    if (!up || !sides[0].device->seesDevices(sides[0].peer) || !sides[1].device->seesDevices(sides[1].peer)) {
        figures.problems.append(QStringLiteral("the two accounts did not come up with each other's devices"));
        return figures;
    }

    // Cut again right behind a resumption, now and then.
    for (Side &side : sides) {
        ChaosProxy *proxy = side.proxy.get();
        side.unsubscribe = side.device->service->client()->addEventHandler(
            sorvo::kSmResumedEvent, [&side, proxy, &options, &random](const quint32 &) {
                // Every resumption counts, but a cut follows only while the proxy is cutting.
                // cutting() also turns false once the proxy's own budget or window is used up,
                // which ends these extra cuts too.
                ++side.resumptions;
                if (!proxy->cutting() || side.resumedCuts >= options.maxResumedCuts ||
                    random.generateDouble() >= options.resumedCutShare)
                    return;
                ++side.resumedCuts;
                const ChaosProxy::CutKind kind = proxy->randomKind();
                // Runs from the event loop rather than inside the resumption handler, 0 to 120 ms
                // later. The proxy is the timer's context, so the call is dropped if the proxy
                // goes first. One scheduled just before stopCutting() still cuts, and settling has
                // to get over it.
                QTimer::singleShot(proxy->bounded(0, 120), proxy,
                                   [proxy, kind] { proxy->cutNow(kind, QStringLiteral("resumed")); });
            });
    }

    // Both send their numbered messages, each at its own random pace, while the proxies cut.
    const qint64 sendStart = now();
    const auto gap = [&] {
        // Both ends are included, hence the + 1: for 100 to 400 ms, bounded(301) draws 0 to 300.
        // The maximum must not lie below the minimum, or the unsigned span wraps.
        return qint64(options.sendGapMin.count()) +
               qint64(random.bounded(quint32(options.sendGapMax.count() - options.sendGapMin.count() + 1)));
    };
    for (int i = 0; i < 2; ++i) {
        ChaosProxy::Rules rules = options.rules;
        // Gives each proxy a seed of its own that neighbouring runs do not share: seed 7 gives 14
        // and 15, seed 8 gives 16 and 17.
        rules.seed = options.seed * 2 + quint32(i);
        sides[i].proxy->startCutting(rules);
    }
    qint64 nextAt[2] = {sendStart + gap(), sendStart + gap()};
    int sent[2] = {0, 0};
    while (sent[0] < options.messagesPerSender || sent[1] < options.messagesPerSender) {
        int who = 0;
        // Picks the side due first, or the only one with messages left. With both unfinished and
        // due at 500 and 300 it is side 1; a tie goes to side 0.
        if (sent[0] >= options.messagesPerSender || (sent[1] < options.messagesPerSender && nextAt[1] < nextAt[0]))
            who = 1;
        // The wait turns the event loop, which is what lets the proxies, the clients and earlier
        // sends move on. If the limit is reached, the message simply goes out then.
        waitUntil([&] { return now() >= nextAt[who]; }, std::chrono::milliseconds(options.sendGapMax * 4));
        Side &side = sides[who];
        // Numbers start at 1 and follow the order of the sends, which is what the order check
        // relies on.
        const int n = ++sent[who];
        // As the composer does: the send goes on by itself, through drops and back-offs.
        runDetached(sendOne(side.device->service.get(), side.peer, side.prefix + QString::number(n)),
                    QStringLiteral("[chaos] send"));
        // Counted from now, not from the planned time, so a turn that came late is not followed by
        // a burst to catch up.
        nextAt[who] = now() + gap();
        if (n % 25 == 0)
            say(QStringLiteral("%1 sent %2, cuts %3").arg(users[who]).arg(n).arg(side.proxy->cuts().size()));
    }
    for (Side &side : sides)
        side.proxy->stopCutting();
    say(QStringLiteral("sending done after %1 s; settling").arg((now() - sendStart) / 1000));

    // Settled: every sender row is sent or delivered, every receiver holds every message, no
    // ciphertext waits, and no catch-up or read of late messages is still placing any of them.
    qint64 lastLook = 0;
    const auto settledNow = [&] {
        // Reading both stores is not free: look twice a second.
        if (now() - lastLook < 500)
            return false;
        lastLook = now();
        for (int i = 0; i < 2; ++i) {
            Side &from = sides[i];
            Side &to = sides[1 - i];
            // The cheap conditions come first, so the stores are not read while either session is
            // down.
            if (!from.device->service->isSessionReady() || !to.device->service->isSessionReady())
                return false;
            // Messages that came late or twice take their places from the archive's order: the
            // catch-ups and the reads of late messages have to be over first.
            for (const Side *side : {&from, &to}) {
                const XmppService &service = *side->device->service;
                if (service.archiveSync().placing() || service.e2e().taking())
                    return false;
            }
            QSet<QString> held;
            for (const ChatMessage &m : to.device->messages(from.device->bare(), 1000000)) {
                if (!m.isOutgoing)
                    held.insert(m.localId);
            }
            int stored = 0;
            for (const ChatMessage &m : from.device->messages(to.device->bare(), 1000000)) {
                if (!m.isOutgoing || numberIn(m.body, from.prefix) < 0)
                    continue;
                ++stored;
                if (m.deliveryStatus != DeliveryStatus::kSent && m.deliveryStatus != DeliveryStatus::kDisplayed)
                    return false;
                if (!held.contains(m.localId))
                    return false;
            }
            // Without the count, a store whose rows are not all written yet would pass, since the
            // loop above only judges the rows it finds.
            if (stored < options.messagesPerSender || !await(to.device->db->getPendingInbound()).isEmpty())
                return false;
        }
        return true;
    };
    // A wait that runs out does not end the run: the checks below still go ahead and name what is
    // missing.
    figures.settled = waitUntil(settledNow, options.settleLimit);
    // What the event loop still holds lands first. This does not wait for stanzas still on the
    // network: the check of the ciphertext queues gives the drains their turn at late rows.
    settle({}, std::chrono::milliseconds(2000));

    const QHash<QString, QSet<QString>> seen = serverSeenIds(server);
    for (int i = 0; i < 2; ++i) {
        ServiceDevice<CountingService> &from = *sides[i].device;
        ServiceDevice<CountingService> &to = *sides[1 - i].device;
        checkDelivery(*from.db, from.bare(), *to.db, to.bare(), seen.value(users[i]), figures);
    }
    for (Side &side : sides) {
        for (const ChaosProxy::Cut &cut : side.proxy->cuts()) {
            ++figures.cuts;
            // These strings have to match the reasons ChaosProxy records and the one passed to
            // cutNow above. Timed cuts have no figure of their own and appear only in the total.
            figures.handshakeCuts += cut.reason == u"handshake" ? 1 : 0;
            figures.resumedCuts += cut.reason == u"resumed" ? 1 : 0;
            figures.resets += cut.kind == ChaosProxy::CutKind::reset ? 1 : 0;
            figures.fins += cut.kind == ChaosProxy::CutKind::fin ? 1 : 0;
        }
        figures.resumptions += side.resumptions;
        // Removed before the device stops, because the handler refers to locals of this function.
        if (side.unsubscribe)
            side.unsubscribe();
    }
    if (!figures.settled)
        figures.problems.prepend(
            QStringLiteral("the stores did not settle within %1 s").arg(options.settleLimit.count() / 1000));
    // Stopped only after the checks, which read the devices' stores and give the drains time to
    // try late ciphertexts.
    for (Side &side : sides)
        side.device->stop();
    // Covers setup, settling and the checks as well as the sending.
    figures.runMs = run.elapsed();
    return figures;
}

} // namespace varnel::test
