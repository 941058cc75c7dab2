#pragma once
// The binding of libvarnel_e2e: finds and opens the library, looks up its 23 exports, passes
// texts across the C boundary and turns the JSON replies into records or exceptions.
// One binding per worker thread; it keeps no handle of its own.
//
// The library is searched for as sorvo::NativeLibrarySearch says, and a copy in the working
// directory is refused by its path before anything of it runs.

#include "sorvo/native/library_search.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace varnel::e2e {

struct E2eAccountInfo {
    quint64 handle = 0;
    QString curve25519;
    QString ed25519;
    bool operator==(const E2eAccountInfo &) const = default;
};

struct E2eSessionInfo {
    quint64 handle = 0;
    QString sessionId;
    bool operator==(const E2eSessionInfo &) const = default;
};

struct E2eInboundResult {
    quint64 handle = 0;
    QString sessionId;
    QString plaintext;
};

struct E2eEncryptResult {
    int type = 0; // 0 is a pre-key message
    QString message;
};

struct E2eKeyEntry {
    QString id;
    QString key;
    bool operator==(const E2eKeyEntry &) const = default;
};

class E2eFfi {
public:
    static constexpr const char *kLibraryName = "libvarnel_e2e.so";

    // libraryName is a file name, never a path: it is looked for only in the application's
    // library directories, the absolute LD_LIBRARY_PATH entries and the system's directories.
    explicit E2eFfi(QString libraryName = QString::fromLatin1(kLibraryName));
    // A test's binding: it loads only from the directories it is given (none: never), so a test
    // opts in to the native library by naming where its build put it.
    static E2eFfi forTests(QStringList libraryDirectories, QString libraryName = QString::fromLatin1(kLibraryName));
    ~E2eFfi();
    E2eFfi(const E2eFfi &) = delete;
    E2eFfi &operator=(const E2eFfi &) = delete;

    // Where the library was opened from (empty while not loaded).
    QString loadedPath() const { return loadedPath_; }

    E2eAccountInfo accountNew();
    E2eAccountInfo accountFromPickle(const QString &pickleKey, const QString &pickle);
    QString accountPickle(quint64 account, const QString &pickleKey);
    QString accountSign(quint64 account, const QString &message);
    QList<E2eKeyEntry> accountGenerateOneTimeKeys(quint64 account, quint64 count);
    QList<E2eKeyEntry> accountOneTimeKeys(quint64 account);
    void accountMarkKeysAsPublished(quint64 account);
    QList<E2eKeyEntry> accountGenerateFallbackKey(quint64 account);
    E2eSessionInfo accountCreateOutboundSession(quint64 account, const QString &theirCurve25519,
                                                const QString &theirOneTimeKey);
    E2eInboundResult accountCreateInboundSession(quint64 account, const QString &theirCurve25519,
                                                 const QString &prekeyMessage);
    void accountFree(quint64 account);
    E2eEncryptResult sessionEncrypt(quint64 session, const QString &plaintext);
    QString sessionDecrypt(quint64 session, quint64 type, const QString &ciphertext);
    QString sessionPickle(quint64 session, const QString &pickleKey);
    E2eSessionInfo sessionFromPickle(const QString &pickleKey, const QString &pickle);
    void sessionFree(quint64 session);
    bool verifySignature(const QString &ed25519, const QString &message, const QString &signature);

    // Reply decoding, public for the reply-envelope tests: returns "data" or throws.
    using FreeFn = void (*)(char *);
    static QString decodeReply(char *reply, FreeFn release);
    static QList<E2eKeyEntry> keyListData(const QString &data);
    static bool boolData(const QString &data);

private:
    E2eFfi(QString libraryName, sorvo::NativeLibrarySearch search);

    static constexpr int kExportCount = 23;
    void ensureBindings();
    bool loadLibrary();
    template <typename... Args> QString invoke(int index, Args... args);
    void invokeUndecoded(int index, quint64 handle);

    QString libraryName_;
    sorvo::NativeLibrarySearch search_;
    void *library_ = nullptr;
    QString loadedPath_;
    std::array<void *, kExportCount> symbols_{};
};

} // namespace varnel::e2e
