#pragma once
// VideoThumbnailService: the still a video message shows before it is played. No still travels
// with a message, so it is made here: the video is played silently by a hidden player (decrypted
// first when it carries a key), the first decoded frame is taken as JPEG and kept in
// "video_thumbs" in the profile's private cache folder (data_dir.h), owner-only, named as the
// resolver names plaintext (E2eMediaResolver::cacheKey over the URL, key and nonce): a still
// stands for the key that authenticated its video, so the same URL with another message's key
// makes its own capture, and fails when that key does not open it. The folder is kept across runs
// until the profile's wipe; it holds the stills of encrypted videos in the clear, as the README
// says.
//
// The folder is bounded as the URL file cache is (lru_eviction.h): once a still is stored, beyond
// kMaxStills stills or kMaxBytes in all the least recently used go. A still's last use is its
// file's modification time, set whenever it is handed out, so the folder needs no index and stills
// of earlier runs come under the bound as they are. Never dropped: the still just stored, and one
// handed out within kInUse (its row may not have read it yet). A still the bound took after this
// run handed it out is made again when it is asked for again.
//
// A URL, key and nonce are asked once per run: later requests share the outcome, a failure
// included (nothing).
// A capture waits at most 8 s for the first frame, then 220 ms more, and gives up after 10 s.
// Every failure is nothing; nothing is reported.
//
// Threads: the GUI thread. The hidden players live until their capture ends.

#include "sorvo/async/clock.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace varnel::ui {

class VideoThumbnailService {
public:
    static constexpr std::chrono::milliseconds kFirstFrameLimit{8000};
    static constexpr std::chrono::milliseconds kSettle{220};
    static constexpr std::chrono::milliseconds kCaptureLimit{10000};
    static constexpr int kMaxStills = 800;
    static constexpr qint64 kMaxBytes = qint64(128) * 1024 * 1024;
    static constexpr std::chrono::seconds kInUse{30};

    // The still's file of the video, or nothing. `localAllowed`: the message was made here, so a
    // local path may be read.
    static QCoro::Task<std::optional<QString>> get(QString url, std::optional<QString> key = std::nullopt,
                                                   std::optional<QString> nonce = std::nullopt,
                                                   bool localAllowed = false);
    // The still of an own video's local path serves its uploaded URL too, under the upload's key
    // and nonce. Nothing else is aliased: a still is copied only from a file of this device.
    static QCoro::Task<> alias(QString fromPath, QString toUrl, std::optional<QString> toKey,
                               std::optional<QString> toNonce);

    static QString cacheDirectory();
    static QString fileFor(const QString &url, const std::optional<QString> &key, const std::optional<QString> &nonce);
    // Tests: where the stills go, the clock the limits run on, and a fresh run.
    static void setCacheDirectory(const QString &directory);
    static void setClock(sorvo::Clock &clock);
    static void forgetRequests();
    // Tests: another bound than kMaxStills and kMaxBytes.
    static void setBound(int stills, qint64 bytes);
};

} // namespace varnel::ui
