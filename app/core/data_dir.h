#pragma once
// The data directory of this process: the platform's application data directory
// (QStandardPaths::AppDataLocation) for the default profile, and "instances/<profile>" inside it
// for a named one, so every named profile keeps its account files apart and the erase-everything
// action finds them all under one "instances" folder.
//
// The directory holds message bodies and keys: it is created with mode 0700, and so are the
// application data directory and "instances" above it; an existing one is narrowed to 0700.
// The profile must already have passed isValidInstanceProfile (startup_args.h): a name that
// could leave the data directory is refused here as well, never joined into a path.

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

} // namespace varnel
