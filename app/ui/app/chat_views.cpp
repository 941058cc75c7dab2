#include "varnel/ui/app/chat_views.h"

#include "varnel/ui/app/view_library.h"

#include "sorvo/native/library_search.h"

#include <chrono>
#include <future>
#include <optional>

namespace varnel::ui {

namespace {

const ChatViews *&opened()
{
    static const ChatViews *views = nullptr;
    return views;
}

#ifndef VARNEL_UI_CHAT_VIEWS_LINKED
const QString kFileName = QStringLiteral("libvarnel_ui_chat_views.so");
constexpr const char *kEntry = "varnel_ui_chat_views";

struct Prefetched {
    void *entry = nullptr;
    QString why;
};

// The open started by prefetchChatViews(), until chatViews() takes its result.
std::optional<std::future<Prefetched>> &prefetching()
{
    static std::optional<std::future<Prefetched>> future;
    return future;
}
#endif

} // namespace

const ChatViews *chatViews()
{
    if (opened())
        return opened();
#ifdef VARNEL_UI_CHAT_VIEWS_LINKED
    opened() = varnel_ui_chat_views();
#else
    using Entry = const ChatViews *(*)();
    const QString what = QStringLiteral("chat views");
    void *entry = nullptr;
    if (std::optional<std::future<Prefetched>> &future = prefetching()) {
        Prefetched result = future->get();
        future.reset();
        entry = result.entry;
        // Said here, on the GUI thread, where the program's log scope is.
        if (!entry)
            reportViewLibraryMissing(what, result.why);
    } else {
        entry = viewLibraryEntry(kFileName, kEntry, what);
    }
    if (entry)
        opened() = reinterpret_cast<Entry>(entry)();
#endif
    return opened();
}

bool chatViewsReady()
{
#ifdef VARNEL_UI_CHAT_VIEWS_LINKED
    return true;
#else
    const std::optional<std::future<Prefetched>> &future = prefetching();
    return !future || future->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
#endif
}

void prefetchChatViews()
{
#ifndef VARNEL_UI_CHAT_VIEWS_LINKED
    if (opened() || prefetching())
        return;
    // The loader's own lock keeps this apart from any dlopen() of the GUI thread; the library's
    // static initialisers make no widgets, pixmaps or objects with a thread.
    prefetching() = std::async(std::launch::async, [] {
        Prefetched result;
        result.entry = sorvo::openLibrarySymbol(kFileName, kEntry, &result.why);
        return result;
    });
#endif
}

} // namespace varnel::ui
