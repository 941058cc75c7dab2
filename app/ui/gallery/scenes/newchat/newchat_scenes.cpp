/*
 * Opens the real new-chat dialog with a query already typed and its answer already listed. Two
 * small coroutines stand in for the server's directory, and ImmediateClock removes the wait before
 * a search. Both scenes build the dialog on that clock, fill its field and only then open it in an
 * overlay over the sketched window.
 */
#include "varnel/ui/gallery/scenes/newchat/newchat_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/newchat/kav_new_chat_dialog.h"

#include <QLineEdit>
#include <QPainter>

namespace varnel::ui {

namespace {

// Timers that fire as they are started, so the picture shows the search's answer at once.
class ImmediateClock final : public sorvo::Clock {
public:
    // The time itself is the system's; only the timers behave differently.
    qint64 nowMs() const override { return sorvo::Clock::system().nowMs(); }
    std::chrono::milliseconds steadyNow() const override { return sorvo::Clock::system().steadyNow(); }
    std::unique_ptr<sorvo::Timer> createTimer() override { return std::make_unique<Shot>(); }

private:
    class Shot final : public sorvo::Timer {
    public:
        // The callback runs inside start, before it returns. Code that sets up state after
        // starting a timer would find it already fired, and a callback that restarts its own timer
        // would never come back.
        void start(std::chrono::milliseconds, std::function<void()> callback) override { callback(); }
        void cancel() override {}
        // A shot has already run when start returns, so none is ever waiting and cancel has
        // nothing to do.
        bool isPending() const override { return false; }
    };
};

// The query is ignored; the hits are chosen to fit the "mar" typed below. The last one has no
// name, which shows how a hit looks with its address alone.
QCoro::Task<QList<SearchResult>> sampleDirectory(QString)
{
    QList<SearchResult> hits;
    hits.append(SearchResult{QStringLiteral("marta.kovalenko@varnel.example"), QStringLiteral("Marta Kovalenko")});
    hits.append(SearchResult{QStringLiteral("mark@varnel.example"), QStringLiteral("Mark Ostrowski")});
    hits.append(SearchResult{QStringLiteral("marina@varnel.example"), QString()});
    co_return hits;
}

QWidget *buildNewChatScene(const KavGalleryContext &ctx)
{
    // Static because the dialog goes on using the clock after this function has returned.
    static ImmediateClock clock;
    auto *window = new KavGalleryBackdrop(ctx.width, 260);
    auto *overlay = new KavOverlay(window);
    auto *dialog = new KavNewChatDialog(sampleDirectory, QStringLiteral("varnel.example"), UiLanguage::English, clock);
    dialog->field()->setText(QStringLiteral("mar"));
    openKavNewChatDialog(overlay, dialog);
    return window;
}

QCoro::Task<QList<SearchResult>> emptyDirectory(QString)
{
    co_return QList<SearchResult>{};
}

// A whole address on a server whose directory finds no one: the address itself is the hit.
QWidget *buildNewChatAddressScene(const KavGalleryContext &ctx)
{
    static ImmediateClock clock;
    auto *window = new KavGalleryBackdrop(ctx.width, 200);
    auto *overlay = new KavOverlay(window);
    auto *dialog = new KavNewChatDialog(emptyDirectory, QStringLiteral("varnel.example"), UiLanguage::English, clock);
    // The domain is the one handed to the dialog as its own server, and the directory returns
    // nothing, so only the typed address can be offered.
    dialog->field()->setText(QStringLiteral("bob@varnel.example"));
    openKavNewChatDialog(overlay, dialog);
    return window;
}

} // namespace

void registerNewChatScenes(KavGalleryRegistry &registry)
{
    registry.add({"new-chat", "The new-chat dialog with a query and its directory hits", buildNewChatScene});
    registry.add({"new-chat-address", "The new-chat dialog offering a typed address that the directory does not know",
                  buildNewChatAddressScene});
}

} // namespace varnel::ui
