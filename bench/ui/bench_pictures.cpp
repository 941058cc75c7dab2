// A conversation of 2,000 messages of which 1,000 carry a picture, offscreen with the test font:
// the chat pane with the program's rows over ChatBloc and a real store. The pictures are remote
// URLs whose bytes are already in the URL file cache (fixtures of four sizes made here, from
// 300 x 900 to 2400 x 1600), so each one goes the whole road a received picture goes: visibility,
// the decode gate, the off-thread decode at the album's width, the decoded-image cache.
//
// Scrolled from the newest message to the oldest a viewport a frame, then back down. Each frame
// is the jump, the layout and a synchronous repaint; the event loop runs between frames (decode
// results, after-frame work). Reported: frames over 16 ms and the worst frame (both ways), the
// decodes started up and down, the decoded-image cache's bytes, and the peak resident memory.

#include "support/filled_chat_store.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/message/kav_cached_image.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/row/kav_message_row.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

using namespace varnel;
using namespace varnel::ui;

namespace {

const QString kChat = QStringLiteral("pictures@bench.example");
const QString kMe = QStringLiteral("me@bench.example");
constexpr int kMessages = 2000;
constexpr qint64 kStart = 1'600'000'000'000;
constexpr qint64 kFrameBudgetNs = 16'000'000;

void spinUntil(const std::function<bool()> &condition)
{
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Resident memory now and at its peak, in MiB (Linux).
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

QString pictureUrl(qint64 n)
{
    return QStringLiteral("https://media.bench.example/p/%1.jpg").arg(n);
}

// The four fixtures: a painted gradient with a disc, as JPEG.
QByteArray fixture(int kind)
{
    const QSize sizes[] = {{640, 480}, {1600, 1200}, {300, 900}, {2400, 1600}};
    QImage image(sizes[kind % 4], QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, image.width(), image.height());
    g.setColorAt(0, QColor::fromHsv(kind * 70 % 360, 120, 230));
    g.setColorAt(1, QColor::fromHsv((kind * 70 + 140) % 360, 200, 90));
    p.fillRect(image.rect(), g);
    p.setBrush(Qt::white);
    p.drawEllipse(image.rect().center(), image.width() / 6, image.width() / 6);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

ChatMessage message(qint64 n)
{
    ChatMessage m;
    m.chatJid = kChat;
    m.localId = QStringLiteral("msg-%1").arg(n, 12, 10, QLatin1Char('0'));
    m.stanzaId = QStringLiteral("stanza-%1").arg(n);
    m.isOutgoing = n % 3 == 0;
    m.fromJid = m.isOutgoing ? kMe : kChat;
    m.toJid = m.isOutgoing ? kChat : kMe;
    if (n % 2 == 1) {
        m.attachment.url = pictureUrl(n);
        m.attachment.mime = QStringLiteral("image/jpeg");
    } else {
        m.body = QStringLiteral("Message number %1").arg(n);
    }
    m.timestamp = kStart + n * 120'000;
    m.isRead = true;
    m.deliveryStatus = 1;
    return m;
}

struct PictureChat : test::FilledChatStore {
    PictureChat() : FilledChatStore(kStart + qint64(kMessages) * 120'000 + 1000, kMe, kMessages, message)
    {
        UrlFileCache &cache = UrlFileCache::instance();
        cache.setObjectLimit(kMessages);
        QList<QByteArray> fixtures;
        for (int kind = 0; kind < 4; ++kind)
            fixtures << fixture(kind);
        for (int n = 1; n < kMessages; n += 2)
            cache.putFile(pictureUrl(n), fixtures.at((n / 2) % 4), QStringLiteral("jpg"));
    }
};

struct Pass {
    qint64 frames = 0, slow = 0, worstNs = 0, framesNs = 0;

    void frame(KavMessageScrollView *view, qreal to)
    {
        QElapsedTimer timer;
        timer.start();
        view->jumpTo(to);
        QCoreApplication::sendPostedEvents();
        view->viewport()->repaint();
        const qint64 ns = timer.nsecsElapsed();
        ++frames;
        framesNs += ns;
        slow += ns > kFrameBudgetNs ? 1 : 0;
        worstNs = std::max(worstNs, ns);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void report(benchmark::State &state, const std::string &prefix) const
    {
        state.counters[prefix + "frames"] = double(frames);
        state.counters[prefix + "frames_over_16ms"] = double(slow);
        state.counters[prefix + "frame_avg_ms"] = frames ? double(framesNs) / frames / 1e6 : 0;
        state.counters[prefix + "frame_worst_ms"] = double(worstNs) / 1e6;
    }
};

void BM_ScrollPictures2k(benchmark::State &state)
{
    static PictureChat chat;
    for (auto _ : state) {
        KavDecodedImageCache::clear();
        ChatBloc bloc(*chat.db, *chat.service);
        spinUntil([&] { return !bloc.state().sessions->isEmpty(); });
        ChatBlocModel model(bloc);
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.skipEnterAnimation = true;
        inputs.rowFactory = KavMessageRow::factory(KavMessageRowEnv::forBloc(bloc));
        auto pane = std::make_unique<KavChatPane>(inputs);
        pane->resize(720, 860);
        pane->show();
        test::waitUntil([&] { return pane->windowHandle() && pane->windowHandle()->isExposed(); });
        SelectChat select;
        select.jid = kChat;
        bloc.dispatch(select);
        KavMessageScrollView *view = pane->list()->view();
        spinUntil([&] { return view->builtCount() > 0; });
        test::settle();
        const double rssBefore = statusMiB("VmRSS:");

        auto window = [&bloc]() -> const QList<ChatMessage> & { return *bloc.state().activeMessages; };
        auto numberOf = [](const ChatMessage &m) { return m.localId.mid(4).toInt(); };
        const int newest = numberOf(window().first());
        const int decodesBefore = PictureDecoder::started();
        Pass up;
        // Up to the oldest message; the list pages older messages in as it nears the top.
        for (;;) {
            const bool atTop = view->pixels() >= view->maxExtent() - 0.5;
            if (atTop && numberOf(window().last()) == 0 && view->count() == window().size())
                break;
            if (atTop) {
                const int oldest = numberOf(window().last());
                spinUntil([&] {
                    if (numberOf(window().last()) < oldest && view->count() == window().size())
                        return true;
                    view->jumpTo(view->maxExtent() - 1);
                    view->jumpTo(view->maxExtent());
                    return false;
                });
            }
            up.frame(view, view->pixels() + view->viewportExtent());
        }
        // The last screen settles, as a person stops to look.
        for (int i = 0; i < 30; ++i)
            up.frame(view, view->pixels());
        PictureDecoder::waitForDone();
        const int decodesUp = PictureDecoder::started() - decodesBefore;
        state.counters["gate_paused"] = KavImageDecodeGate::paused() ? 1 : 0;
        state.counters["gate_queued"] = KavImageDecodeGate::queued();
        state.counters["gates_waiting"] = KavWhenVisible::waitingCount();
        const qint64 cachedBytes = KavDecodedImageCache::bytes();

        const int decodesMid = PictureDecoder::started();
        Pass down;
        for (;;) {
            const bool atBottom = view->pixels() <= 0.5;
            if (atBottom && !bloc.isDetached() && numberOf(window().first()) == newest)
                break;
            if (atBottom) {
                const int head = numberOf(window().first());
                spinUntil([&] {
                    if (numberOf(window().first()) > head && view->count() == window().size())
                        return true;
                    view->jumpTo(1);
                    view->jumpTo(0);
                    return false;
                });
            }
            down.frame(view, view->pixels() - view->viewportExtent());
        }
        PictureDecoder::waitForDone();
        up.report(state, "");
        down.report(state, "down_");
        state.counters["pictures"] = double(kMessages / 2);
        state.counters["decodes_up"] = double(decodesUp);
        state.counters["decodes_down"] = double(PictureDecoder::started() - decodesMid);
        state.counters["decoded_cache_mb"] = double(cachedBytes) / (1024.0 * 1024.0);
        state.counters["decoded_cache_bound_mb"] = double(KavDecodedImageCache::bound()) / (1024.0 * 1024.0);
        state.counters["rss_before_mb"] = rssBefore;
        state.counters["rss_peak_mb"] = statusMiB("VmHWM:");
        pane.reset();
        test::await(bloc.close());
    }
}
BENCHMARK(BM_ScrollPictures2k)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    varnel::test::loadTestFont();
    KavFrameScheduler::instance().setManual(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
