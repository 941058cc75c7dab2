// A child process of the native loading test, run with the working directory and LD_LIBRARY_PATH
// the test chose. "loader NAME" opens NAME as a bare-name dlopen does (the control: what the
// system loader would have run); "transport NAME" and "e2e NAME" ask the two bindings for it.
// Prints "loaded" or "not loaded"; the transport binding's warning goes to standard error.
// "appdir -" says "ready", waits for a line on standard input, then prints the directory the bindings take as
// the program's own (the test removes the program's file in between).

#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_ffi.h"

#include "sorvo/log/log.h"
#include "sorvo/native/library_search.h"
#include "sorvo/native/transport_library.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

using namespace varnel::e2e;

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QString fileName = QString::fromLocal8Bit(argv[2]);
    sorvo::Log::setOutput([](const QString &line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); });
    bool loaded = false;
    if (std::strcmp(argv[1], "appdir") == 0) {
        // Loaded and linked by now: the test may remove the file.
        std::puts("ready");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
        std::puts(sorvo::NativeLibrarySearch::applicationDirectory().toLocal8Bit().constData());
        return 0;
    }
    if (std::strcmp(argv[1], "loader") == 0) {
        loaded = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL) != nullptr;
    } else if (std::strcmp(argv[1], "transport") == 0) {
        sorvo::TransportLibrarySearch search = sorvo::TransportLibrarySearch::forThisProcess();
        search.fileName = fileName;
        sorvo::TransportLibrary library(search);
        loaded = library.load();
    } else if (std::strcmp(argv[1], "e2e") == 0) {
        E2eFfi ffi(fileName);
        try {
            ffi.accountNew();
        } catch (const E2eError &) {
            // Not available, or opened and found without its exports: loadedPath tells which.
        }
        loaded = !ffi.loadedPath().isEmpty();
    } else {
        return 2;
    }
    std::puts(loaded ? "loaded" : "not loaded");
    return 0;
}
