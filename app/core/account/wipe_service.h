#pragma once
// The erase-everything action's work, once the account is torn down: native state, the profile's
// entries of protected storage, the profile's files in its data directory and its whole cache
// directory. It never reaches another profile's files, nor anything outside the profile's two
// folders (the shared temporary directory is no cache of this program). The result names what was
// erased: "native", "vault", "data", "cache", joined by ", " in that order, leaving out the parts
// that failed (each is also logged).
//
// A named profile's data directory ("instances/<name>") and cache directory are its alone: both go
// whole. The default profile's data directory is the application data directory itself, which
// also holds the "instances" folder of the named profiles: there only direct entries with the
// application's own names are deleted (account databases and side files "varnel_v2*",
// "ui_prefs.json", the XMPP library's "sorvo*" store, caches older builds kept there, voice
// recordings "voice_*.m4a" and a few more; see isWipedName()), then the folder itself when nothing
// is left. Everything else in the directory stays. A symbolic link is removed as a link: nothing
// it points to is touched, inside a deleted folder either, so a link can never carry the wipe out
// of the tree.
//
// Protected storage: the wipe erases exactly the profile's entries (profileSecretKeys()). The
// encryption secrets of the accounts the profile holds (an account database in its data
// directory, the account it is signed in with, and for the default profile the account of its
// remembered sign-in), except those of an account another profile holds too; the remembered
// sign-in, which only the default profile keeps; the own presence, shared by the installation's
// profiles, once no other profile holds an account. Entries of the service that name none of these
// stay, unless the default profile is the only one holding an account: then its wipe erases every
// entry of the service, leftovers of earlier versions included.
//
// Main thread only; the file work is synchronous (the directory is local and the account closed).

#include "varnel/core/account/protected_storage.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"

#include <QCoroTask>
#include <QSet>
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
        // Empty: the default profile.
        QString profile;
        // The profile's data directory; empty: its folder under resolveAppDataDirectory().
        QString dataDirectory;
        // The profile's cache directory; empty: profileCacheDirectory() (data_dir.h).
        QString cacheDirectory;
        // Folders earlier builds kept the default profile's caches in, outside the profile's
        // cache directory; empty: the feedback report's old folder. Only the default profile's
        // wipe removes them.
        QStringList legacyCacheDirectories;
        // The account the profile was signed in with, whose encryption secrets the wipe erases
        // (unless another profile holds it too).
        QString accountBareJid;
        // Asks native code to erase its state; throws on failure. Empty: no native handler on
        // this platform, which counts as done.
        std::function<QCoro::Task<>()> wipeNativeState;
        // Deletes the profile's protected-storage entries within kVaultTimeout. Empty: the
        // entries of the product's service that profileSecretKeys() picks.
        std::function<QCoro::Task<ProtectedStorageOutcome>()> eraseVault;
        sorvo::Clock *clock = nullptr; // null: the system clock
    };

    // The account databases (by dbNameForJid) of the profile whose data directory is given, and
    // those of every other profile beside it: the default profile's in the application data
    // directory, the named ones' in its "instances" folder.
    struct AccountHolders {
        QSet<QString> own;
        QSet<QString> others;
        // False when the profile's folder is not where the others could be found.
        bool othersKnown = true;
    };

    WipeService();
    explicit WipeService(Options options);

    static AccountHolders accountHolders(const QString &dataDirectory, const QString &profile);
    // Of the keys kept under the product's service, those the profile's wipe erases.
    static QStringList profileSecretKeys(const QStringList &keys, const AccountHolders &holders, bool defaultProfile);

    // Runs every step, each guarded on its own; never throws.
    QCoro::Task<QString> wipeEverything();

    // True for the direct entries of the default profile's data directory that the wipe deletes.
    static bool isWipedName(const QString &name);
    // Deletes the matching direct entries of the directory, then the directory when it is left
    // empty; a failed deletion is logged and the walk goes on. False only when the directory
    // exists and cannot be listed.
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
