#pragma once
// The erase-everything action's work, once the account is torn down: native state, every entry
// of protected storage, the application's files in the default profile's data directory and the
// image cache. The result names what was erased: "native", "vault", "data", "cache", joined by
// ", " in that order, leaving out the parts that failed (each is also logged).
//
// Files go by name only: in the data directory, only direct entries with the application's own
// names are deleted (account databases and side files "varnel_v2*", "ui_prefs.json", the XMPP
// library's "sorvo*" store, the media, preview and thumbnail folders, "instances" with every
// named profile, voice recordings "voice_*.m4a" and a few more; see isWipedName()). Everything
// else in the directory stays. A symbolic link is removed as a link: nothing it points to is
// touched, inside a deleted folder either, so a link can never carry the wipe out of the tree.
//
// Main thread only; the file work is synchronous (the directory is local and the account closed).

#include "varnel/core/protected_storage.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace varnel {

class WipeService {
public:
    static constexpr std::chrono::milliseconds kVaultTimeout{10000};

    struct Options {
        // The default profile's data directory; empty: resolveAppDataDirectory().
        QString dataDirectory;
        // Empty: the temporary directory's "varnel_images".
        QString imageCacheDirectory;
        // Asks native code to erase its state; throws on failure. Empty: no native handler on
        // this platform, which counts as done.
        std::function<QCoro::Task<>()> wipeNativeState;
        // Deletes every protected-storage entry of the application within kVaultTimeout. Empty:
        // eraseProtectedService() over the product's service.
        std::function<QCoro::Task<ProtectedStorageOutcome>()> eraseVault;
        sorvo::Clock *clock = nullptr; // null: the system clock
    };

    WipeService();
    explicit WipeService(Options options);

    // Runs every step, each guarded on its own; never throws.
    QCoro::Task<QString> wipeEverything();

    // True for the direct entries of the data directory that the wipe deletes.
    static bool isWipedName(const QString &name);
    // Deletes the matching direct entries of the directory; a failed deletion is logged and the
    // walk goes on. False only when the directory exists and cannot be listed.
    static bool wipeAppFiles(const QString &directory);
    // Deletes the directory when it exists. Failures are logged and swallowed.
    static void wipeDirRecursive(const QString &directory);
    // Deletes a file, a link (the link only) or a folder with everything in it, never following
    // a link. Failures are logged; true when everything went.
    static bool removeTree(const QString &path);

private:
    static QCoro::Task<> eraseInto(Options options, std::shared_ptr<sorvo::Completion<ProtectedStorageOutcome>> erased);

    Options options_;
};

} // namespace varnel
