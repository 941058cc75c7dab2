// The check an account's store file passes before SQLite is given it, on whatever bytes the file
// holds. The input's first byte says what lies beside it: bit 0 a write-ahead log with bytes in
// it, bit 1 an empty one; the rest is the file. The check either passes or throws
// StoreOpenException (Damaged) naming the file, nothing else; it refuses an empty file and one
// without SQLite's header; and it only reads: the file and its log keep their bytes. The
// explanation of a failed open names a problem for any SQLite result code.

#include "fuzz_check.h"

#include "varnel/store/store_exception.h"
#include "varnel/store/store_open_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

constexpr char kMagic[] = "SQLite format 3";

void place(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzz::fail("cannot write the scratch file", path);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    fuzz::startApplication<QCoreApplication>();
    fuzz::scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray store = fuzz::bytesOf(data + 1, size - 1);
    const QString path = QDir(fuzz::scratchFolder()).filePath(QStringLiteral("acct.db"));
    const QString log = path + QStringLiteral("-wal");
    place(path, store);
    QFile::remove(log);
    const bool logWithBytes = data[0] & 1;
    if (logWithBytes)
        place(log, QByteArrayLiteral("log"));
    else if (data[0] & 2)
        place(log, QByteArray());
    const QString detail = QStringLiteral("%1 bytes, first byte %2").arg(store.size()).arg(int(data[0]));

    bool refused = false;
    try {
        varnel::checkStoreFile(path);
    } catch (const varnel::StoreOpenException &e) {
        refused = true;
        FUZZ_CHECK(e.problem() == varnel::StoreOpenProblem::Damaged && e.path() == path && !e.detail().isEmpty(),
                   detail + QStringLiteral("\n") + e.message());
    }
    const bool isDatabase = store.size() >= 100 && store.startsWith(QByteArrayView(kMagic, sizeof kMagic));
    FUZZ_CHECK(refused || isDatabase, detail);
    FUZZ_CHECK(contentOf(path) == store, detail);
    FUZZ_CHECK(QFile::exists(log) == (logWithBytes || (data[0] & 2)), detail);
    if (logWithBytes)
        FUZZ_CHECK(contentOf(log) == QByteArrayLiteral("log"), detail);

    const int code = store.isEmpty() ? 0 : int(quint8(store.back()));
    const varnel::StoreOpenException explained = varnel::explainStoreOpenFailure(
        path, varnel::StoreException(varnel::StoreException::Kind::Open, QStringLiteral("cannot open"), code));
    FUZZ_CHECK(!explained.path().isEmpty() && !explained.message().isEmpty(), detail);
    FUZZ_CHECK(contentOf(path) == store, detail);
    return 0;
}
