#pragma once
// A local file for picked or pasted bytes, so that an outgoing attachment shows before its upload.
//
// The copies go to a private folder (created 0700 with its parents; each file 0600 and created
// new, never opened over something that is there), not the shared temporary directory: they are
// the plaintext of what the user is about to send, and a predictable name there could be read,
// or pre-created as a link, by another local user. The sending road deletes a copy after its
// upload.

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace varnel {

class LocalPreviewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The "outgoing_media" folder of the account's data directory, or of the application's when none
// is given.
QString defaultLocalPreviewDirectory(const QString &dataDirectory = {});

// Every character of the name outside A-Z, a-z, 0-9, ".", "_" and "-" becomes "_"; an empty
// result becomes "attach.bin".
QString safeAttachmentFileName(const QString &fileName);

// `localPath` when it names an existing file; otherwise a new file "varnel_up_<microseconds>_
// <safe name>" in `directory` holding the bytes. Throws LocalPreviewError when the folder or the
// file cannot be written.
QString ensureLocalMediaPath(const QByteArray &bytes, const QString &fileName, const QString &localPath = {},
                             const QString &directory = defaultLocalPreviewDirectory());

} // namespace varnel
