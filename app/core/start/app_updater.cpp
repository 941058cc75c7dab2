/*
 * Reads a release feed, picks the newest version in it and reports by signal whether that is newer
 * than the running one. A check goes from setFeed(), which stores the address in feed_, through
 * startCheck(), which sends the request and arms the time limit, to finishCheck(), which hands the
 * body to evaluateAppcast(). reply_ is the one check in flight: the handlers test it, and
 * dropReply() clears it so that a replaced or timed-out request reports nothing more. setFeed()
 * has to run before startCheck(), as the request is built from feed_.
 */
#include "varnel/core/start/app_updater.h"

#include "varnel/core/account/account_network.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <utility>

namespace varnel {

namespace {

const QString kSparkleNs = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

struct ParsedVersion {
    QList<quint64> numbers;
    QString preRelease;
    std::optional<quint64> build;
};

// Splits a version into its parts by one pattern: "v1.2.0-beta.1+45" gives the numbers 1, 2 and 0,
// the pre-release "beta.1" and build 45. Text that does not fit as a whole, such as "1.2 final",
// gives nullopt.
std::optional<ParsedVersion> parseVersion(QString text)
{
    static const QRegularExpression shape(
        QStringLiteral(R"(^[vV]?(\d+(?:\.\d+)*)(?:-([0-9A-Za-z.-]+))?(?:\+(\d+))?$)"));
    const QRegularExpressionMatch match = shape.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    ParsedVersion version;
    for (const QString &part : match.captured(1).split(QLatin1Char('.'))) {
        bool ok = false;
        version.numbers.append(part.toULongLong(&ok));
        // A run of digits can fit the pattern and still be too large for 64 bits; the version is
        // then refused rather than compared with a wrong number.
        if (!ok)
            return std::nullopt;
    }
    version.preRelease = match.captured(2);
    if (match.hasCaptured(3) && !match.captured(3).isEmpty()) {
        bool ok = false;
        version.build = match.captured(3).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return version;
}

template <typename T> int order(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Turns feed or settings text into a URL only when it is http(s) with a host; anything else, such
// as an ftp address or a bare path, comes back as an empty QUrl that callers test with isEmpty().
QUrl webLink(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    return url;
}

struct FeedItem {
    QString version;
    QString shortVersion;
    QString link;
    QString notesLink;
};

// Expects the reader on the start of an item and leaves it at that item's end. Each branch has to
// consume its child element whole, by readElementText() or skipCurrentElement(), or the loop would
// take nested elements for children of the item.
FeedItem readItem(QXmlStreamReader &xml)
{
    FeedItem item;
    while (xml.readNextStartElement()) {
        const bool sparkle = xml.namespaceUri() == kSparkleNs;
        const QStringView name = xml.name();
        if (sparkle && name == QLatin1String("version")) {
            item.version = xml.readElementText().trimmed();
        } else if (sparkle && name == QLatin1String("shortVersionString")) {
            item.shortVersion = xml.readElementText().trimmed();
        } else if (sparkle && name == QLatin1String("releaseNotesLink")) {
            item.notesLink = xml.readElementText().trimmed();
        } else if (xml.namespaceUri().isEmpty() && name == QLatin1String("link")) {
            item.link = xml.readElementText().trimmed();
        } else if (xml.namespaceUri().isEmpty() && name == QLatin1String("enclosure")) {
            // Older feeds carry the versions on the enclosure only.
            const QXmlStreamAttributes attributes = xml.attributes();
            if (item.version.isEmpty())
                item.version = attributes.value(kSparkleNs, QStringLiteral("version")).toString().trimmed();
            if (item.shortVersion.isEmpty())
                item.shortVersion =
                    attributes.value(kSparkleNs, QStringLiteral("shortVersionString")).toString().trimmed();
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    return item;
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

std::optional<int> compareAppVersions(const QString &a, const QString &b)
{
    const std::optional<ParsedVersion> left = parseVersion(a);
    const std::optional<ParsedVersion> right = parseVersion(b);
    if (!left || !right)
        return std::nullopt;
    const qsizetype length = std::max(left->numbers.size(), right->numbers.size());
    for (qsizetype i = 0; i < length; ++i) {
        // Missing places count as 0, so "1.2" equals "1.2.0"; "1.10" is newer than "1.9" because
        // 10 and 9 are compared as numbers.
        const int step = order(left->numbers.value(i, 0), right->numbers.value(i, 0));
        if (step != 0)
            return step;
    }
    if (left->preRelease != right->preRelease) {
        // With equal numbers the side without a pre-release is the finished one and wins: "2.0"
        // against "2.0-beta" gives 1. Two pre-releases are ordered as plain text, "alpha" before
        // "beta".
        if (left->preRelease.isEmpty())
            return 1;
        if (right->preRelease.isEmpty())
            return -1;
        return order(left->preRelease, right->preRelease);
    }
    if (left->build && right->build)
        return order(*left->build, *right->build);
    return 0;
}

std::optional<AppcastRelease> parseAppcastNewest(const QByteArray &body)
{
    QXmlStreamReader xml(body);
    std::optional<AppcastRelease> newest;
    int items = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("item") ||
            !xml.namespaceUri().isEmpty())
            continue;
        // Counted before the version is looked at. This tells a feed without items, which gives
        // nullopt and counts as up to date, from one whose items carry no usable version, which is
        // an error.
        ++items;
        const FeedItem item = readItem(xml);
        const QString version = item.shortVersion.isEmpty() ? item.version : item.shortVersion;
        if (!parseVersion(version))
            continue;
        // The feed's order does not matter: an item replaces the newest only when it is strictly
        // newer, so of two items with the same version the first one stays.
        if (newest && compareAppVersions(version, newest->version).value_or(0) <= 0)
            continue;
        QUrl page = webLink(item.link);
        if (page.isEmpty())
            page = webLink(item.notesLink);
        newest = AppcastRelease{version, page};
    }
    if (xml.hasError())
        throw AppUpdaterError(
            QStringLiteral("the update feed is not valid XML: %1").arg(xml.errorString()).toStdString());
    if (items > 0 && !newest)
        throw AppUpdaterError("the update feed names no release version");
    return newest;
}

AppcastVerdict evaluateAppcast(const QByteArray &xml, const QString &currentVersion)
{
    // Starts as Invalid, so the path where the running version cannot be compared only has to set
    // the error text.
    AppcastVerdict verdict;
    try {
        const std::optional<AppcastRelease> newest = parseAppcastNewest(xml);
        if (!newest) {
            verdict.kind = AppcastVerdict::Kind::UpToDate;
            return verdict;
        }
        verdict.newest = *newest;
        const std::optional<int> step = compareAppVersions(newest->version, currentVersion);
        if (!step) {
            verdict.error = QStringLiteral("the running version \"%1\" cannot be compared").arg(currentVersion);
            return verdict;
        }
        verdict.kind = *step > 0 ? AppcastVerdict::Kind::UpdateAvailable : AppcastVerdict::Kind::UpToDate;
    } catch (const AppUpdaterError &error) {
        verdict.kind = AppcastVerdict::Kind::Invalid;
        verdict.error = errorText(error);
    }
    return verdict;
}

QString AppcastUpdater::configuredFeedUrl()
{
    // Set but empty turns the checks off (an offline or test run).
    if (qEnvironmentVariableIsSet("VARNEL_UPDATE_FEED"))
        return qEnvironmentVariable("VARNEL_UPDATE_FEED");
    return QStringLiteral(VARNEL_UPDATE_FEED_URL);
}

AppcastUpdater::AppcastUpdater(AppcastUpdaterSettings settings, sorvo::Clock &clock, QObject *parent)
    : AppUpdater(parent), settings_(std::move(settings)), clock_(clock), network_(makeAccountNetwork()),
      schedule_(clock.createTimer()), answerLimit_(clock.createTimer())
{
}

AppcastUpdater::~AppcastUpdater()
{
    dropReply();
}

QCoro::Task<> AppcastUpdater::init()
{
    // Without a usable feed the schedule is not armed either, so an empty setting means no checks
    // unless checkNow() is called.
    try {
        setFeed();
        armSchedule();
    } catch (const std::exception &error) {
        qWarning().noquote() << "[updater] init failed:" << errorText(error);
        co_return;
    }
    try {
        startCheck();
    } catch (const std::exception &error) {
        qWarning().noquote() << "[updater] check failed:" << errorText(error);
    }
}

QCoro::Task<> AppcastUpdater::checkNow()
{
    setFeed();
    startCheck();
    co_return;
}

void AppcastUpdater::setFeed()
{
    // The Windows host re-binds its update framework to a new feed here; nothing on this
    // platform holds on to it, so reading the setting is all there is.
    const QString text = settings_.feedUrl ? settings_.feedUrl().trimmed() : QString();
    if (text.isEmpty())
        throw AppUpdaterError("no update feed is configured");
    const QUrl url = webLink(text);
    if (url.isEmpty())
        throw AppUpdaterError(QStringLiteral("the update feed is not an http(s) address: %1").arg(text).toStdString());
    // Stored only after both tests, so a setting that turned bad leaves the last good address in
    // feed_; the throw keeps startCheck() from using it.
    feed_ = url;
}

void AppcastUpdater::armSchedule()
{
    schedule_->start(settings_.interval, [this] {
        // Armed again before anything that can fail, so the next round is due one interval after
        // this one fired, whatever the check does.
        armSchedule();
        try {
            setFeed();
            startCheck();
        } catch (const std::exception &error) {
            qWarning().noquote() << "[updater] check failed:" << errorText(error);
        }
    });
}

void AppcastUpdater::startCheck()
{
    dropReply();
    QNetworkRequest request(feed_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Varnel/%1").arg(settings_.currentVersion));
    QNetworkReply *reply = network_->get(request);
    if (!reply)
        throw AppUpdaterError("the update check could not start");
    reply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        if (reply != reply_)
            return;
        // Stops an oversized feed while it is still arriving. total is -1 when the server names no
        // length, so received is tested too.
        if (received > settings_.maxFeedBytes || total > settings_.maxFeedBytes) {
            dropReply();
            failCheck(QStringLiteral("the update feed is larger than %1 bytes").arg(settings_.maxFeedBytes));
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == reply_)
            finishCheck(reply);
    });
    answerLimit_->start(settings_.answerLimit, [this] {
        if (!reply_)
            return;
        dropReply();
        failCheck(QStringLiteral("the update feed did not answer in time"));
    });
    emit checkingForUpdate();
}

void AppcastUpdater::finishCheck(QNetworkReply *reply)
{
    answerLimit_->cancel();
    // Cleared before any signal goes out, so a slot sees no check running and may start the next
    // one. deleteLater() leaves the reply readable for the rest of this method.
    reply_ = nullptr;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        failCheck(reply->errorString());
        return;
    }
    // One byte more than allowed is read: with a limit of 1048576, a body of 1048577 bytes or more
    // shows as too large without being read whole.
    const QByteArray body = reply->read(settings_.maxFeedBytes + 1);
    if (body.size() > settings_.maxFeedBytes) {
        failCheck(QStringLiteral("the update feed is larger than %1 bytes").arg(settings_.maxFeedBytes));
        return;
    }
    const AppcastVerdict verdict = evaluateAppcast(body, settings_.currentVersion);
    switch (verdict.kind) {
    case AppcastVerdict::Kind::UpdateAvailable:
        emit updateAvailable(verdict.newest.version, verdict.newest.page);
        return;
    case AppcastVerdict::Kind::UpToDate:
        emit updateNotAvailable();
        return;
    case AppcastVerdict::Kind::Invalid:
        failCheck(verdict.error);
        return;
    }
}

void AppcastUpdater::failCheck(const QString &error)
{
    emit updateError(error);
}

void AppcastUpdater::dropReply()
{
    answerLimit_->cancel();
    QNetworkReply *reply = reply_;
    reply_ = nullptr;
    if (!reply)
        return;
    // abort() emits finished() at once, so the signals are cut first. Deletion is deferred because
    // this can run inside one of the reply's own signals, as in the downloadProgress handler.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

QCoro::Task<> FakeAppUpdater::init()
{
    ++initCalls_;
    co_return;
}

QCoro::Task<> FakeAppUpdater::checkNow()
{
    ++checkNowCalls_;
    if (!nextFailure_.isEmpty()) {
        // Taken out before the throw, so one failNextCheck() fails one call; the failing call has
        // been counted but does not announce a check.
        const QString failure = std::exchange(nextFailure_, QString());
        throw AppUpdaterError(failure.toStdString());
    }
    if (announce_)
        emit checkingForUpdate();
    co_return;
}

} // namespace varnel
