#pragma once
// VideoThumbnailService: the still a video message shows before it is played. No still travels
// with a message, so it is made here: the video is played silently by a hidden player (decrypted
// first when it carries a key), the first decoded frame is taken as JPEG and kept in
// "video_thumbs" in the profile's private cache folder (data_dir.h) under the FNV-1a hash of the
// URL, owner-only. The folder is kept across runs until the profile's wipe; it holds the stills
// of encrypted videos in the clear, as the README says.
//
// A URL is asked once per run: later requests share its outcome, a failure included (nothing).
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

    // The still's file of the video, or nothing. `localAllowed`: the message was made here, so a
    // local path may be read.
    static QCoro::Task<std::optional<QString>> get(QString url, std::optional<QString> key = std::nullopt,
                                                   std::optional<QString> nonce = std::nullopt,
                                                   bool localAllowed = false);
    // The still of fromUrl serves toUrl too (an own video's local path became its uploaded URL).
    static QCoro::Task<> alias(QString fromUrl, QString toUrl);

    // 32-bit FNV-1a over the URL's UTF-16 units, 8 lower-case hex digits.
    static QString keyFor(const QString &url);
    static QString cacheDirectory();
    static QString fileFor(const QString &url) { return cacheDirectory() + QLatin1Char('/') + keyFor(url) + ".jpg"; }
    // Tests: where the stills go, the clock the limits run on, and a fresh run.
    static void setCacheDirectory(const QString &directory);
    static void setClock(sorvo::Clock &clock);
    static void forgetRequests();
};

} // namespace varnel::ui
