#pragma once
// Pasted images and dropped files on their way into the staging model.
//
// A pasted image is written to a folder of its own inside one private directory of this process
// (mode 0700, under a random name) in the profile's "paste" cache folder (data_dir.h), never in
// the shared temporary directory, where another user could guess a name and plant it first. That
// directory goes when the process ends or the profile is wiped; directories of runs that ended
// without cleaning up are removed when the first paste of a run needs the directory.
// Threads: the GUI thread.

#include "varnel/ui/composer/kav_attach.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QMimeData;

namespace varnel::ui {

// The prefix of the private directories in the profile's paste folder.
inline constexpr auto kPasteDirPrefix = "varnel_paste_";

// Writes the bytes as "pasted.png" in a new folder of the private directory; the path, or
// empty when they cannot be written.
QString writePastedImage(const QByteArray &bytes);
// The private directory of this run (created on first use).
QString pasteDirectory();
// Removes this user's paste directories from `tempRoot` whose process has ended; how many went.
int removeStalePasteDirectories(const QString &tempRoot, const QString &keep = {});

// Writes and stages one pasted image ("image/png"); false for empty bytes or a failed write.
bool stageClipboardBytes(KavAttachController &controller, const QByteArray &bytes);
// The clipboard's image staged, when it holds one.
bool stageClipboardImage(KavAttachController &controller);

// The local files of a drop or paste, folders left out.
QList<AttachPick> dropPicks(const QMimeData *mime);

} // namespace varnel::ui
