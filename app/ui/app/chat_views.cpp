#include "varnel/ui/app/chat_views.h"

#include "varnel/ui/app/chat_tools.h"
#include "varnel/ui/app/view_library.h"

#include "sorvo/native/library_search.h"

#include <chrono>
#include <future>
#include <list>
#include <optional>
#include <vector>

namespace varnel::ui {

namespace {

const ChatViews *&openedViews()
{
    static const ChatViews *views = nullptr;
    return views;
}

const ChatTools *&openedTools()
{
    static const ChatTools *tools = nullptr;
    return tools;
}

#if !defined(VARNEL_UI_CHAT_VIEWS_LINKED) || !defined(VARNEL_UI_CHAT_TOOLS_LINKED)
bool isOver(const std::future<void> &opening)
{
    return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

struct Opened {
    void *entry = nullptr;
    QString why;
};

// One of the libraries, and its opening on the thread prefetchChatViews() started, until the GUI
// thread takes what it found.
struct Library {
    QString fileName;
    const char *entry = nullptr;
    QString what;
    std::optional<std::future<Opened>> ahead;
};

Library &viewsLibrary()
{
    static Library library{QStringLiteral("libvarnel_ui_chat_views.so"), "varnel_ui_chat_views",
                           QStringLiteral("chat views"), std::nullopt};
    return library;
}

Library &toolsLibrary()
{
    static Library library{QStringLiteral("libvarnel_ui_chat_tools.so"), "varnel_ui_chat_tools",
                           QStringLiteral("chat tools"), std::nullopt};
    return library;
}

// The threads that opened libraries ahead; each is waited for when the process ends.
std::list<std::future<void>> &openers()
{
    static std::list<std::future<void>> threads;
    return threads;
}

// The library's entry: the one found ahead (waited for), else opened here; null with a warning
// line, said here, on the GUI thread, where the program's log scope is.
void *entryOf(Library &library)
{
    if (!library.ahead)
        return viewLibraryEntry(library.fileName, library.entry, library.what);
    Opened found = library.ahead->get();
    library.ahead.reset();
    if (!found.entry)
        reportViewLibraryMissing(library.what, found.why);
    return found.entry;
}

// What a thread opening ahead is to open, and where it leaves what it found.
struct AheadJob {
    QString fileName;
    const char *entry = nullptr;
    std::promise<Opened> found;
};

// The job for `library` when it is neither open nor opening.
std::optional<AheadJob> jobAhead(Library &library, bool open)
{
    if (open || library.ahead)
        return std::nullopt;
    AheadJob job{library.fileName, library.entry, {}};
    library.ahead = job.found.get_future();
    return job;
}
#endif

} // namespace

const ChatViews *chatViews()
{
    if (openedViews())
        return openedViews();
#ifdef VARNEL_UI_CHAT_VIEWS_LINKED
    openedViews() = varnel_ui_chat_views();
#else
    using Entry = const ChatViews *(*)();
    if (void *entry = entryOf(viewsLibrary()))
        openedViews() = reinterpret_cast<Entry>(entry)();
#endif
    return openedViews();
}

const ChatTools *chatTools()
{
    if (openedTools())
        return openedTools();
#ifdef VARNEL_UI_CHAT_TOOLS_LINKED
    openedTools() = varnel_ui_chat_tools();
#else
    using Entry = const ChatTools *(*)();
    if (void *entry = entryOf(toolsLibrary()))
        openedTools() = reinterpret_cast<Entry>(entry)();
#endif
    return openedTools();
}

bool chatViewsReady()
{
#ifdef VARNEL_UI_CHAT_VIEWS_LINKED
    return true;
#else
    const std::optional<std::future<Opened>> &ahead = viewsLibrary().ahead;
    return !ahead || ahead->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
#endif
}

void prefetchChatViews([[maybe_unused]] ChatViewsAhead what)
{
#if !defined(VARNEL_UI_CHAT_VIEWS_LINKED) || !defined(VARNEL_UI_CHAT_TOOLS_LINKED)
    // The views first: the chat a person is about to open needs them, the tools only when asked for.
    std::vector<AheadJob> jobs;
#ifndef VARNEL_UI_CHAT_VIEWS_LINKED
    if (std::optional<AheadJob> job = jobAhead(viewsLibrary(), openedViews() != nullptr))
        jobs.push_back(std::move(*job));
#endif
#ifndef VARNEL_UI_CHAT_TOOLS_LINKED
    if (what == ChatViewsAhead::viewsAndTools) {
        if (std::optional<AheadJob> job = jobAhead(toolsLibrary(), openedTools() != nullptr))
            jobs.push_back(std::move(*job));
    }
#endif
    if (jobs.empty())
        return;
    openers().remove_if(isOver);
    // The loader's own lock keeps this apart from any dlopen() of the GUI thread; the libraries'
    // static initialisers make no widgets, pixmaps or objects with a thread.
    openers().push_back(std::async(std::launch::async, [jobs = std::move(jobs)]() mutable {
        for (AheadJob &job : jobs) {
            Opened found;
            found.entry = sorvo::openLibrarySymbol(job.fileName, job.entry, &found.why);
            job.found.set_value(std::move(found));
        }
    }));
#endif
}

} // namespace varnel::ui
