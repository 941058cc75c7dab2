#pragma once
// Keeping the installed application current. On this platform the updater only tells: it reads
// the release feed (an appcast, "appcast.xml" of the latest release), compares the newest
// release's version with the running one and signals what it found, with the release page's
// link. It never downloads or runs anything; installing is the package manager's business.
//
// Checks run once at init(), then every 8 hours on the clock seam, and whenever the user asks
// (checkNow(), from the version badge). Each check re-reads the feed setting first, so a check
// always uses the current feed. A check that is still running when the next starts is dropped.
//
// Signals follow the update framework's events, so the badge reads the same on every platform:
// checkingForUpdate() when any check starts (also the scheduled ones), then exactly one of
// updateAvailable(), updateNotAvailable() or updateError(). beforeQuitForUpdate() is for an
// updater that installs; this one never sends it.
//
// Outside input: the feed's body is capped in size, its XML is read without external entities,
// and only http(s) links are passed on as the release page.
//
// Threads: main thread only.

#include "sorvo/async/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace varnel {

class AppUpdaterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One release of the feed: its version text and the page that describes it (empty when the
// feed names none, or names one that is not http(s)).
struct AppcastRelease {
    QString version;
    QUrl page;

    bool operator==(const AppcastRelease &) const = default;
};

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`. Versions are dotted numbers
// with an optional leading "v", an optional "-pre-release" (older than the release itself) and
// an optional "+build" number (compared last, and only when both have one). nullopt when either
// is not such a version.
std::optional<int> compareAppVersions(const QString &a, const QString &b);

// The newest release of an appcast by version; nullopt for a well-formed feed without items.
// Throws AppUpdaterError for a body that is not XML or whose items carry no usable version.
std::optional<AppcastRelease> parseAppcastNewest(const QByteArray &xml);

struct AppcastVerdict {
    enum class Kind { UpdateAvailable, UpToDate, Invalid };
    Kind kind = Kind::Invalid;
    AppcastRelease newest;
    // Why the feed was not usable (Invalid only).
    QString error;
};

AppcastVerdict evaluateAppcast(const QByteArray &xml, const QString &currentVersion);

class AppUpdater : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kCheckInterval{28800};

    using QObject::QObject;

    // Sets the feed, starts the schedule and a first check in the background. Never fails: a
    // failure is logged ("[updater] init failed: ") and start-up goes on.
    virtual QCoro::Task<> init() = 0;
    // Sets the feed again and starts a check the user asked for. Completes once the check is
    // on its way (the answer comes by signal); throws AppUpdaterError when there is no usable
    // feed or the check cannot start.
    virtual QCoro::Task<> checkNow() = 0;

signals:
    void checkingForUpdate();
    void updateAvailable(const QString &version, const QUrl &page);
    void updateNotAvailable();
    void updateError(const QString &error);
    void beforeQuitForUpdate();
};

struct AppcastUpdaterSettings {
    // The feed's address, read before every check.
    std::function<QString()> feedUrl;
    // The running application's version text.
    QString currentVersion;
    std::chrono::milliseconds interval = AppUpdater::kCheckInterval;
    // A feed that has not answered by then counts as an error.
    std::chrono::milliseconds answerLimit = std::chrono::seconds(60);
    // A larger body is refused: a release feed is a few kilobytes.
    qint64 maxFeedBytes = 1 << 20;
};

class AppcastUpdater final : public AppUpdater {
    Q_OBJECT
public:
    // The feed: VARNEL_UPDATE_FEED from the environment when it is set (empty: no checks), else
    // the build's setting (the CMake cache entry VARNEL_UPDATE_FEED_URL).
    static QString configuredFeedUrl();

    explicit AppcastUpdater(AppcastUpdaterSettings settings, sorvo::Clock &clock = sorvo::Clock::system(),
                            QObject *parent = nullptr);
    ~AppcastUpdater() override;

    QCoro::Task<> init() override;
    QCoro::Task<> checkNow() override;

    const QUrl &feed() const { return feed_; }
    bool isChecking() const { return reply_ != nullptr; }

private:
    void setFeed();
    void startCheck();
    void armSchedule();
    void finishCheck(QNetworkReply *reply);
    void failCheck(const QString &error);
    void dropReply();

    AppcastUpdaterSettings settings_;
    sorvo::Clock &clock_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<sorvo::Timer> schedule_;
    std::unique_ptr<sorvo::Timer> answerLimit_;
    QUrl feed_;
    QPointer<QNetworkReply> reply_;
};

// An updater that does what its holder says: counts the calls, fails them on request and sends
// the events when told. For tests and gallery scenes.
class FakeAppUpdater final : public AppUpdater {
    Q_OBJECT
public:
    using AppUpdater::AppUpdater;

    QCoro::Task<> init() override;
    QCoro::Task<> checkNow() override;

    int initCalls() const { return initCalls_; }
    int checkNowCalls() const { return checkNowCalls_; }
    // The next checkNow() throws AppUpdaterError with this text (empty: it succeeds).
    void failNextCheck(const QString &error) { nextFailure_ = error; }
    // Whether checkNow() also sends checkingForUpdate(), as the real updater does.
    void setAnnounceChecks(bool announce) { announce_ = announce; }

private:
    int initCalls_ = 0;
    int checkNowCalls_ = 0;
    QString nextFailure_;
    bool announce_ = true;
};

} // namespace varnel
