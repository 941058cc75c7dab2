#pragma once
// The desktop program: start-up in its fixed order (the diagnostic log, the desktop's tray and
// notifications, the updater, the profile and its data directory, the window's geometry, the
// theme, the language and the call preferences), then the root state and its window for as long
// as the process runs.

#include <QCoroTask>
#include <QObject>
#include <QStringList>

class QWidget;

#include <memory>

namespace varnel {
class AppSettings;
class RootState;
} // namespace varnel

namespace varnel::ui {

struct VarnelProgramOptions {
    QStringList arguments; // without the program name
    // Signs the demo server's first account in, waits for its encryption to finish starting,
    // reports and quits (scripts/run --smoke).
    bool smoke = false;
};

class VarnelProgram final : public QObject {
    Q_OBJECT
public:
    explicit VarnelProgram(VarnelProgramOptions options, QObject *parent = nullptr);
    ~VarnelProgram() override;

    // Runs start-up; false when it ended the process early (a refused profile, a hand-off to
    // the running instance, a data folder that cannot be made), with the exit code in
    // exitCode().
    QCoro::Task<bool> start();
    int exitCode() const { return exitCode_; }
    // The root state once start() made it, else null; for tests that drive the program.
    RootState *root() const;
    // The profile's live settings once the start has loaded them; none before.
    AppSettings *settings() const;

signals:
    // The smoke run reached its end; the program quits with this code.
    void finished(int code);

private:
    struct Components;
    // start()'s steps, in the order it runs them. A step that may end the start returns false
    // then, with exitCode() set or the program gone.
    void installDiagnostics();
    bool readArguments();
    bool claimProfile();
    void attachDesktop();
    QCoro::Task<bool> startUpdater();
    QCoro::Task<bool> prepareDataFolder();
    QCoro::Task<bool> loadPreferences();
    void makeRoot();
    void makeWindow();
    // The window's screens that are the program's own.
    QWidget *makeStoreErrorScreen(QWidget *parent);
    QWidget *makeShell(QWidget *parent);
    void followRoot();
    void attachQuit();
    QCoro::Task<bool> placeWindow();
    void followShownWindow();
    void run();

    void startSmoke();
    void awaitSmokeEncryption();
    QCoro::Task<> reportSmokeEncryption();
    void endSmoke(int code);

    VarnelProgramOptions options_;
    std::unique_ptr<Components> parts_;
    int exitCode_ = 0;
    bool smokeEnded_ = false;
};

} // namespace varnel::ui
