/*
 * Shows the command palette three times, one window above the other, with an empty query, one
 * found in message texts and one without matches. paletteWindow() lays each palette as a dialog
 * route on an overlay over a sketched window and feeds it the same sample sessions. Message search
 * runs through sampleBodies(), and ImmediateClock runs timer callbacks on the spot, so the picture
 * needs no waiting.
 */
#include "varnel/ui/gallery/scenes/command/command_scenes.h"

#include "varnel/ui/command/kav_command_palette.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kSceneHeight = 560;
constexpr int kSideWidth = 220;

// Timers that fire as they are started, so the picture shows the message hits at once.
class ImmediateClock final : public sorvo::Clock {
public:
    qint64 nowMs() const override { return sorvo::Clock::system().nowMs(); }
    std::chrono::milliseconds steadyNow() const override { return sorvo::Clock::system().steadyNow(); }
    std::unique_ptr<sorvo::Timer> createTimer() override { return std::make_unique<Shot>(); }

private:
    class Shot final : public sorvo::Timer {
    public:
        // The callback runs inside start(), before the caller's next statement, so it must not be
        // empty and must not start the timer again without end. Nothing is left to cancel or to be
        // pending afterwards.
        void start(std::chrono::milliseconds, std::function<void()> callback) override { callback(); }
        void cancel() override {}
        bool isPending() const override { return false; }
    };
};

// A null name or last text leaves that field unset; the own chat uses this to have no display
// name.
ChatSession sample(const char *jid, const char *name, qint64 unread, const char *last)
{
    ChatSession s;
    s.remoteJid = QString::fromUtf8(jid);
    if (name)
        s.displayName = QString::fromUtf8(name);
    s.unreadCount = unread;
    if (last)
        s.lastMessage = QString::fromUtf8(last);
    return s;
}

// Answers with the chats whose texts hold the term, and knows just the exact lower-case "invoice".
// Marta's last message contains the word too, but Design's does not, so Design can be found
// through this search alone.
QCoro::Task<QSet<QString>> sampleBodies(QString term)
{
    if (term != QLatin1String("invoice"))
        co_return QSet<QString>();
    co_return QSet<QString>{QStringLiteral("marta@varnel.example"), QStringLiteral("design@conference.varnel.example")};
}

KavCommandPaletteInputs sampleInputs()
{
    KavCommandPaletteInputs in;
    in.ownJid = QStringLiteral("me@varnel.example");
    in.activeJid = QStringLiteral("mark@varnel.example");
    in.sessions = {sample("me@varnel.example", nullptr, 0, "Passport scan"),
                   sample("marta@varnel.example", "Marta Kovalenko", 3, "The invoice is attached"),
                   sample("mark@varnel.example", "Mark Ostrowski", 0, "See you at ten"),
                   sample("olena@varnel.example", "Олена", 0, "Дякую!"),
                   sample("design@conference.varnel.example", "Design", 2, "New mockups are up"),
                   sample("lobby@conference.varnel.example", "Lobby", 0, "Welcome")};
    in.bodySearch = sampleBodies;
    // As in the program, where calls can be placed: the default list still shows no Calls view.
    in.calls = true;
    return in;
}

// Returns a window of the gallery's width with the palette open on it for the given query.
QWidget *paletteWindow(const KavGalleryContext &ctx, const QString &query)
{
    // Static, so it is still there for timers the palettes make after this function returns.
    static ImmediateClock clock;
    auto *window = new KavGalleryBackdrop(ctx.width, kSideWidth);
    window->setFixedSize(ctx.width, kSceneHeight);
    auto *overlay = new KavOverlay(window);
    auto *palette = new KavCommandPalette(UiLanguage::English, clock);
    // The inputs go in before the query, so the sessions and bodySearch are in place when the
    // query is set.
    palette->setInputs(sampleInputs());
    palette->setQuery(query);
    overlay->push(new KavRoute(KavRouteKind::Dialog, palette));
    return window;
}

QWidget *buildCommandPaletteScene(const KavGalleryContext &ctx)
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Three windows of 560 pixels without spacing give a page 1680 high.
    for (const QString &query : {QString(), QStringLiteral("invoice"), QStringLiteral("@zebra")})
        column->addWidget(paletteWindow(ctx, query));
    return page;
}

} // namespace

void registerCommandScenes(KavGalleryRegistry &registry)
{
    registry.add({"command-palette", "The command palette: default groups, message hits, and no matches",
                  buildCommandPaletteScene});
}

} // namespace varnel::ui
