#pragma once
// E2eMediaResolver: the one place where the interface gets a message's media back as plaintext,
// as bytes in memory (waveforms, previews) or as a decrypted file (players, opening and saving
// attachments, thumbnails). Media counts as encrypted exactly when the message carries a
// non-empty key; then it is authenticated on the way: a blob that fails its tag, or a key without
// a nonce, is an error, never the downloaded bytes passed through.
//
// The encrypted bytes come from the URL file cache (url_file_cache.h), which holds what this device
// uploaded or fetched before and downloads the rest; reading the file and decrypting it run off
// the main thread.
// Decrypted files go to "e2e_plaintext" in the profile's private cache directory (0700),
// named by cacheKey(url, key, nonce) and an extension, and are reused while they hold at least one
// byte. A decrypted file stands for the key and nonce that authenticated it: the same URL asked
// with another key or nonce never finds it, and a name that could be made to collide (a short
// hash of the URL alone) would hand one message's plaintext to another. A file that fails to
// decrypt is never written, so the next call tries again.
//
// Everything here is process-wide and runs on the main thread; failures come back through the
// awaited task.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace varnel {

class E2eMediaResolver {
public:
    // Where the resolver gets bytes it does not hold. The application wires this when an account
    // opens (account_media.h) to the URL file cache. Unset, the bytes come from a plain GET with
    // the account's TLS and a plain file is kept in the same private directory as the decrypted
    // ones.
    struct Sources {
        // A local file holding the URL's bytes (the URL file cache); its failures go on.
        std::function<QCoro::Task<QString>(QString url)> ensureLocal;
    };
    static void setSources(Sources sources);

    // The plaintext cache directory (default: "e2e_plaintext" in the profile cache
    // directory). It is made 0700 on first use.
    static void setPlaintextDirectory(QString directory);

    // A local file with the media's plaintext. A local path (or file:// URI) comes back as its
    // path; without a key the plain download; with one the decrypted file, `ext` (".jpg") or the
    // URL's own extension naming it.
    static QCoro::Task<QString> localPath(QString url, std::optional<QString> key, std::optional<QString> nonce,
                                          QString ext = QString());
    // The media's plaintext bytes; nothing is written to disk.
    static QCoro::Task<QByteArray> bytes(QString url, std::optional<QString> key, std::optional<QString> nonce);

    // The helpers the plaintext file names rest on. The name: 64 lower-case hex digits of the
    // SHA-256 over the URL, key and nonce (absent as empty), each as UTF-8 behind its length as
    // 8 bytes big-endian. Video stills are named by it as well.
    static QString cacheKey(const QString &url, const std::optional<QString> &key, const std::optional<QString> &nonce);
    // ".jpg" for ".../a.JPG"; ".bin" when the last segment has no usable extension (none, only a
    // leading dot, a trailing dot, or longer than 8 characters with the dot).
    static QString extensionFromUrl(const QString &url);
    // A file:// URI as its path; any other text unchanged.
    static QString toPath(const QString &text);
    static bool isE2e(const std::optional<QString> &key) { return key && !key->isEmpty(); }
    // Not empty and neither http:// nor https://.
    static bool isLocalMediaPath(const QString &text);
};

} // namespace varnel
