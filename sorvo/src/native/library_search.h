#pragma once
// Where the native libraries of ours (libsorvo_transport, libvarnel_e2e) are looked for, and the
// one way they are opened.
//
// dlopen() given a bare file name searches the way the system loader does, and LD_LIBRARY_PATH
// may name the working directory: ".", an empty entry, a relative entry, or the directory by its
// absolute name. A copy planted there would be mapped and its constructors run before anybody
// could look at where it came from. So the search is done here, on paths, and dlopen() only ever
// sees an absolute path that passed it:
//
//   1. the application's own directories (next to the executable, then its ../lib);
//   2. each absolute LD_LIBRARY_PATH entry that is not the working directory (relative and empty
//      entries, and entries with loader tokens such as $ORIGIN, are refused);
//   3. the system's library directories, the multiarch ones included.
//
// Steps 2 and 3 can be left out: a test's search names its directories and nothing else.

#include <QString>
#include <QStringList>

namespace sorvo {

struct NativeLibrarySearch {
    QStringList ownDirectories;
    bool systemDirectories = true; // steps 2 and 3

    // The executable's directory as the kernel reports it (/proc/self/exe); empty when unknown.
    static QString applicationDirectory();
    // directory and directory/../lib, cleaned; nothing for an empty directory.
    static QStringList ownDirectoriesOf(const QString &applicationDirectory);
    // The running application's search: its own directories, then the system's.
    static NativeLibrarySearch forThisProcess();
    // /usr/local/lib/<multiarch>, /usr/local/lib, /lib/<multiarch>, /usr/lib/<multiarch>, /lib, /usr/lib.
    static QStringList systemLibraryDirectories();

    // The directories in search order. Every LD_LIBRARY_PATH entry left out gets a line in refused.
    QStringList directories(QStringList *refused = nullptr) const;
    // The existing files of that name in those directories, in search order: the paths to try.
    // A name with a '/' is no file name and gives nothing.
    QStringList candidates(const QString &fileName, QStringList *refused = nullptr) const;
};

// dlopen(path, RTLD_NOW | RTLD_LOCAL) for an absolute path; anything else is not opened. Null on
// failure, with the reason in error.
void *openLibraryAt(const QString &absolutePath, QString *error = nullptr);

// The address of `symbol` in the first library of that file name the running application's search
// finds and opens that defines it; the library stays open. Null when none does, with the last
// reason in error.
void *openLibrarySymbol(const QString &fileName, const char *symbol, QString *error = nullptr);

} // namespace sorvo
