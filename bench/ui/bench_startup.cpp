// Start-up as a person sees it: the program's own start-up (VarnelProgram) in this process, in
// private folders, on a named profile (which starts at the sign-in card without reading stored
// credentials). Measured from the moment start() is called: the first painted window, and the
// first painted sign-in card.

#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/signin/login_screen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

using namespace varnel;
using namespace varnel::ui;

namespace {

// Notes the first paint of a window and of a sign-in card anywhere in the application.
class FirstPaints final : public QObject {
public:
    QElapsedTimer clock;
    std::optional<qint64> windowNs, cardNs;
    FirstPaints()
    {
        qApp->installEventFilter(this);
        clock.start();
    }
    ~FirstPaints() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            return false;
        if (!windowNs && qobject_cast<RootWindow *>(widget->window()))
            windowNs = clock.nsecsElapsed();
        if (!cardNs) {
            for (QWidget *w = widget; w; w = w->parentWidget()) {
                auto *login = qobject_cast<LoginScreen *>(w);
                if (login && (widget == login->card() || login->card()->isAncestorOf(widget))) {
                    cardNs = clock.nsecsElapsed();
                    break;
                }
            }
        }
        return false;
    }
};

void spinUntil(const std::function<bool()> &condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_StartToPaintedSignInCard(benchmark::State &state)
{
    int run = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(dir);
            qputenv(name, QFile::encodeName(dir));
        }
        QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        VarnelProgramOptions options;
        options.arguments = {QStringLiteral("--instance=bench%1").arg(++run)};
        auto program = std::make_unique<VarnelProgram>(options);
        FirstPaints paints;
        [](VarnelProgram *p) -> QCoro::Task<> {
            QCoro::Task<bool> starting = p->start();
            co_await starting;
        }(program.get());
        spinUntil([&] { return paints.cardNs.has_value(); });
        state.SetIterationTime(double(*paints.cardNs) / 1e9);
        state.counters["first_window_paint_ms"] = double(paints.windowNs.value_or(0)) / 1e6;
        state.counters["sign_in_card_paint_ms"] = double(*paints.cardNs) / 1e6;
        program.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_StartToPaintedSignInCard)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
