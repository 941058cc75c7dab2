#pragma once
// LazyMediaPlayer: the holder each audio and video view owns. The real player (a libmpv instance
// with its threads and buffers) is made on the first play only; later plays resume it; disposing
// the holder destroys it at once.
//
// What a holder agrees to play:
// - an http(s) address; when the player cannot open it, once more from the URL file cache's
//   local copy;
// - an encrypted attachment (a non-empty key) only as authenticated plaintext: the resolver
//   downloads and decrypts it, and a blob that fails its check is an error, never played as it
//   came. The plaintext goes into the playback scratch folder (below) and is removed with the
//   player;
// - a local path or file URI only when the message was made on this device: a peer's
//   "file:///home/me/.ssh/id_ed25519" or "/etc/shadow" is refused before any player exists.
//
// The playback scratch folder holds the decrypted copies players read: private to the user
// (0700), each file removed when its player closes, and the whole folder removed at start-up
// (MediaStartup::begin) in case a run ended without closing its players.
//
// Threads: the GUI thread. Errors: open fails with the resolver's, the download's or the
// player's error.

#include "varnel/ui/media/media_player.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

// The text as a URI for the player: http(s) unchanged, anything else a local path made a file
// URI (a file URI stays as it is).
QString playerSource(const QString &text);

// Where a holder's bytes come from; the defaults are the encrypted-media resolver and the
// process's URL file cache.
struct LazyMediaSources {
    std::function<QCoro::Task<QByteArray>(QString url, std::optional<QString> key, std::optional<QString> nonce)>
        plaintext;
    std::function<QCoro::Task<QString>(QString url)> ensureLocal;

    static LazyMediaSources standard();
};

// The playback scratch folder ("playback_plain" in the profile's folder start-up named
// (MediaStartup), else in the application data directory, unless set).
QString playbackScratchDirectory();
void setPlaybackScratchDirectory(const QString &directory);
// Writes the bytes to a new owner-only file in the folder (made 0700) and gives its path.
QString writePlaybackScratch(const QByteArray &bytes, const QString &extension);

class LazyMediaPlayer {
public:
    explicit LazyMediaPlayer(MediaPlayerOptions options = {}, LazyMediaSources sources = LazyMediaSources::standard());
    ~LazyMediaPlayer();
    LazyMediaPlayer(const LazyMediaPlayer &) = delete;
    LazyMediaPlayer &operator=(const LazyMediaPlayer &) = delete;

    // Local paths are allowed only for a message made on this device.
    void setLocalAllowed(bool allowed) { localAllowed_ = allowed; }

    // The player, playing the media. The first call makes the player and opens the media; later
    // calls (and calls that overlap the first) resume the same player.
    QCoro::Task<MediaPlayer *> open(QString url, std::optional<QString> key = std::nullopt,
                                    std::optional<QString> nonce = std::nullopt);
    // Destroys the player and removes its decrypted copy; the holder may open again afterwards.
    void dispose();

    // Hands the player and its decrypted copy to a new owner (a full-window view outliving the
    // row); the holder is empty afterwards.
    struct Released {
        std::unique_ptr<MediaPlayer> player;
        QString scratch;
    };
    Released release();

    MediaPlayer *player() const { return player_.get(); }
    bool hasPlayer() const { return player_ != nullptr; }
    // The decrypted copy the player reads, while there is one.
    QString scratchFile() const { return scratch_; }

private:
    QCoro::Task<> doOpen(QString url, std::optional<QString> key, std::optional<QString> nonce);

    MediaPlayerOptions options_;
    LazyMediaSources sources_;
    bool localAllowed_ = false;
    std::unique_ptr<MediaPlayer> player_;
    std::shared_ptr<sorvo::Completion<bool>> opening_;
    QString scratch_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
