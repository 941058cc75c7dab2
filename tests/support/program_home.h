#pragma once
// A private home for tests that start the whole program: its data, settings and caches (and, where
// asked, its runtime and temporary folders) go to folders under one root the test owns, so a run
// never reads or writes the user's own profile and parallel runs never meet.

#include <QProcessEnvironment>
#include <QString>

namespace varnel::test {

struct ProgramHomeOptions {
    // XDG_RUNTIME_DIR too. Off keeps the caller's, e.g. the one the keyring harness already made
    // for this run alone.
    bool runtime = true;
    // TMPDIR too, for tests that check what the program leaves in temporary files.
    bool temp = false;
};

// Points this process at a private home under root and forgets any instance name inherited from
// the caller. The folders are made owner-only, one per variable and named after it in lower case
// ("xdg_data_home", ...). False when a folder cannot be made.
[[nodiscard]] bool usePrivateProgramHome(const QString &root, ProgramHomeOptions options = {});

// The same for a program started as a child process: env with the private home in it.
[[nodiscard]] bool addPrivateProgramHome(QProcessEnvironment &env, const QString &root,
                                         ProgramHomeOptions options = {});

} // namespace varnel::test
