#pragma once
// The folders of this process's profile.
//
// Data: the platform's application data directory (QStandardPaths::AppDataLocation) for the
// default profile, and "instances/<profile>" inside it for a named one, so every named profile
// keeps its account files apart. The directory holds message bodies and keys: it is created with
// mode 0700, and so are the application data directory and "instances" above it; an existing one
// is narrowed to 0700.
//
// Cache: every cache of the program (pictures and their index, thumbnails, downloaded and
// decrypted media, playback copies, pasted and dragged copies, the feedback report) lives in the
// profile's own cache directory: the user's cache location (QStandardPaths::CacheLocation)
// followed by "default" for the default profile and "instances/<profile>" for a named one. Never
// the shared temporary directory, where another local user could make the folder first and read
// or plant files in it. Each folder on the way is checked without following links: a real
// directory of this user, mode 0700. One that is a link, not a directory or not this user's is
// moved out of the way and made afresh. The wipe of a profile removes exactly its two folders.
//
// The profile must already have passed isValidInstanceProfile (startup_arguments.h): a name that
// could leave the directory is refused here as well, never joined into a path.

#include <QCoro/QCoroTask>
#include <QString>

namespace varnel {

// The data directory of a profile under a given application data directory; empty when the
// profile is not a valid name.
QString instanceDataDirectory(const QString &appDataDirectory, const QString &profile);

// Resolves the application data directory, appends the profile's folder and creates it 0700.
// Throws StoreException (kind Open) when there is no such directory, the profile is not a valid
// name, or the directory cannot be created: start-up ends there.
QCoro::Task<QString> prepareInstanceDataDirectory(QString profile);

// The cache directory of a profile under a given cache base; empty when the profile is not a
// valid name.
QString instanceCacheDirectory(const QString &cacheBase, const QString &profile);

// The process's profile: its cache directory from now on. Start-up names it before any cache is
// used; until then (tests, tools) it is the default profile's.
void setProcessProfile(const QString &profile);
QString processProfile();
// The process's profile cache directory (not created).
QString profileCacheDirectory();
// A folder inside the profile's cache directory, made private and checked as above, with every
// folder from the cache base down; empty when that cannot be done (the cache is then not used).
QString profileCacheFolder(const QString &name);

// Makes `path` and the missing folders below `anchor` (which must already be the user's), each
// a real directory of this user with mode 0700, never following a link; a folder on the way that
// is not one is moved aside (or removed) and made afresh. False when that fails.
bool ensurePrivateDirectory(const QString &path, const QString &anchor);

} // namespace varnel
