// The store on a file system that runs full: a write that finds no room fails as a full disk
// and changes nothing, the store says so until a write goes through again, and its probe finds
// the room once it is back. The file system is a small tmpfs of the test's own (root only).
#include "store_test_util.h"
#include "support/small_disk.h"

#include "varnel/store/chat_database.h"
#include "varnel/store/store_exception.h"

#include <QSignalSpy>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kBob = QStringLiteral("bob@x.org");

// Writes messages until one fails; its failure (none after `limit` writes).
std::exception_ptr writeUntilFailure(ChatDatabase &db, int first, int limit, int &written)
{
    for (int n = first; n < first + limit; ++n) {
        try {
            await(db.upsertMessage(
                received(kBob, QStringLiteral("m%1").arg(n), QString(2000, QLatin1Char('a' + n % 26)), 1000 + n)));
            ++written;
        } catch (...) {
            return std::current_exception();
        }
    }
    return nullptr;
}

} // namespace

class TestStoreFullDisk : public QObject {
    Q_OBJECT

private slots:
    void fullDiskIsReportedUntilAWriteGoesThrough()
    {
        if (!SmallDisk::canMount())
            QSKIP("mounting a small file system needs root");
        SmallDisk disk(4 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        std::unique_ptr<ChatDatabase> db = await(ChatDatabase::open(disk.path(), QStringLiteral("varnel_v2_me")));
        QSignalSpy changes(db.get(), &ChatDatabase::storageFullChanged);
        int written = 0;
        QVERIFY(!writeUntilFailure(*db, 0, 3, written));
        QVERIFY(!db->storageFull());

        QVERIFY(disk.fill());
        const std::exception_ptr failure = writeUntilFailure(*db, 3, 2000, written);
        QVERIFY2(failure, "the full disk took every write");
        QVERIFY(StoreException::isFull(failure));
        QVERIFY(db->storageFull());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), true);
        // What failed left nothing; what went before stays.
        const QList<ChatMessage> stored = await(db->getMessages(kBob, 5000));
        QCOMPARE(stored.size(), written);
        QVERIFY(!await(db->getByLocalId(QStringLiteral("m%1").arg(written))));

        // Still no room: the probe fails the same way and the store still says so.
        QVERIFY_THROWS_EXCEPTION(StoreException, await(db->probeRoom()));
        QVERIFY(db->storageFull());
        QCOMPARE(changes.size(), 1);

        QVERIFY(disk.free());
        await(db->probeRoom());
        QVERIFY(!db->storageFull());
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
        await(db->upsertMessage(received(kBob, QStringLiteral("after"), QStringLiteral("room again"), 99999)));
        QVERIFY(await(db->getByLocalId(QStringLiteral("after"))));
        await(db->close());
    }
};

QTEST_GUILESS_MAIN(TestStoreFullDisk)
#include "test_store_full_disk.moc"
