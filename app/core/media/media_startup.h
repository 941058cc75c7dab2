#pragma once
// What start-up leaves for the media library (the players and the pictures' memory), which the
// program maps only when a view that needs it opens: the profile's cache folder, the picture URLs asked
// to draw at once before then, and the hook that drops its decoded pictures. The library reads
// them the first time it needs them. GUI thread only.

#include <QString>
#include <QStringList>

namespace varnel {

class MediaStartup {
public:
    static inline const QString kScratchName = QStringLiteral("playback_plain");
    // Beyond this many held URLs the oldest go (the media library keeps no more than that either).
    static constexpr int kHeldArmRequests = 6000;

    // Names the profile's cache folder (data_dir.h), removes the decrypted copies a run that ended
    // without closing its players left there, and holds the URL file cache's arm requests until the
    // library takes them.
    static void begin(const QString &cacheDirectory);
    // Empty until begin().
    static QString cacheDirectory();
    // The decrypted copies' folder inside a profile's cache folder.
    static QString scratchDirectoryIn(const QString &cacheDirectory);
    // The arm requests held so far, once: from then on the library follows them itself.
    static QStringList takeArmRequests();

    // The library names what frees its decoded pictures when it makes them; until then there is
    // nothing to free and releaseDecoded() does nothing.
    static void setDecodedRelease(void (*release)());
    static void releaseDecoded();
    // The same for what the library remembers of the pictures shown (their URLs, to be saved
    // later): the wipe makes it forget them, with the decoded pictures.
    static void setForgetShown(void (*forget)());
    static void forgetShown();

    // Tests: a fresh process's state.
    static void reset();
};

} // namespace varnel
