// The two JSON files of the store: the per-account side file (markers, last chat, last sync)
// and the application-wide preferences file.

#include "store_test_util.h"
#include "support/test_paths.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/json_file.h"
#include "varnel/store/side_file.h"
#include "varnel/store/ui_prefs_store.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Bare addresses without a resource. markerJson appends "/phone" and "/desk" to check that a
// marker is filed under the bare form.
const QString kAnna = QStringLiteral("anna@x.org");
const QString kBob = QStringLiteral("bob@x.org");

// Goes past the stores to the bytes on disk. Text that does not parse, or whose top level is no
// object, comes back as an empty object, so expected values compared with this are non-empty.
QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// The inode number tells a replaced file from an untouched one. A store write renames a new file
// into place and so changes the number, while a skipped write keeps it.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

QString fixture(const char *name)
{
    return varnel::test::testDataPath(u"/store/") + QLatin1String(name);
}

} // namespace

// Registers the type with Qt's meta-type system, so that a data table can hold it in a column and
// QFETCH can take it out again.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<varnel::calls::CallPrefsData>)

class TestStoreFiles : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this before each test function and again before each data row, so no row sees a
    // file left by another.
    void init();

    void sideFileMissing();
    void sideFileUnreadable_data();
    void sideFileUnreadable();
    void sideFileKeepsUnknownMembers();
    void markerJson();
    void dropAndFreshTraffic();
    void serverDeletion_data();
    void serverDeletion();
    void clearLocalDeletions();
    void lastFullSyncNumbers();
    void overlappingUpdatesAllLand();
    void writesReplaceTheFile();

    void prefsDefaults();
    void prefsInvalidValues();
    void prefsWindowGeometry_data();
    void prefsWindowGeometry();
    void prefsSaveKeepsMembers();
    void prefsUnparsableFileIsLeftAlone();
    void prefsClearWindowGeometry();
    void prefsStoresShareOneFile();
    void prefsCallSettings_data();
    void prefsCallSettings();
    void callSettingsOutliveTheProcess();
    void settingsReadAProfileAsItWasKept_data();
    void settingsReadAProfileAsItWasKept();
    void settingsStoreUnderTheKeptKeys_data();
    void settingsStoreUnderTheKeptKeys();
    void settingsLoadSignalsWhatMoved();

private:
    // Valid only after init() has run, since it dereferences dir_.
    QString sidePath() const { return dir_->path() + "/varnel_v2_me_ui.json"; }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestStoreFiles::init()
{
    // Assigning the new directory destroys the previous QTemporaryDir, which removes its directory
    // and the files in it.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// ---- side file --------------------------------------------------------------------------------

void TestStoreFiles::sideFileMissing()
{
    // Constructing a SideFile needs no file on disk. Every getter below has to answer "none" or
    // "empty" rather than fail.
    SideFile side(sidePath());
    QVERIFY(!side.conversationDeleted(kAnna));
    QVERIFY(side.deletedConversationPeers().isEmpty());
    QVERIFY(!side.lastFullMamSyncAt());
    QVERIFY(!side.lastActiveChat());
    QVERIFY(!QFileInfo::exists(sidePath())); // reading creates nothing
}

void TestStoreFiles::sideFileUnreadable_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("array at top level") << QByteArray("[1,2]");
    // The text stops right after the colon, so the member never gets a value and the whole
    // document fails to parse.
    QTest::newRow("not json") << QByteArray("{\"lastActiveChat\": ");
    // The JSON structure is complete here. Only the two bytes inside the string are invalid, and
    // that alone makes the file unreadable.
    QTest::newRow("not utf-8") << QByteArray("{\"lastActiveChat\":\"\xff\xfe\"}");
    // The one row for which no copy is expected: sideFileUnreadable derives that from
    // content.isEmpty().
    QTest::newRow("empty, as a crash mid-write would leave it") << QByteArray("");
}

void TestStoreFiles::sideFileUnreadable()
{
    QFETCH(QByteArray, content);
    writeAll(sidePath(), content);
    SideFile side(sidePath());
    // An unreadable file reads like a missing one. Reading alone does not repair it; the update
    // below does.
    QVERIFY(side.read().isEmpty());
    QVERIFY(!side.lastActiveChat());
    await(side.setLastActiveChat(kAnna));
    // The new object holds just the member being set. Nothing is salvaged from the broken text
    // into the live file.
    QCOMPARE(fileObject(sidePath()), (QJsonObject{{"lastActiveChat", kAnna}}));
    // What it held stays beside it, for a person to mend; an empty file had nothing to keep.
    const QString copy = sidePath() + SideFile::kUnreadableSuffix;
    // The comparison covers both cases in one line: the copy must exist for a row with content and
    // must not exist for the empty row.
    QCOMPARE(QFileInfo::exists(copy), !content.isEmpty());
    if (!content.isEmpty())
        QCOMPARE(readAll(copy), content);
    // Kept once: the next update finds an object and copies nothing more.
    await(side.setLastActiveChat(kBob));
    // For the empty row this also shows that updating a readable file creates no copy, since the
    // file held a proper object by then.
    QCOMPARE(QFileInfo::exists(copy), !content.isEmpty());
}

void TestStoreFiles::sideFileKeepsUnknownMembers()
{
    // QFile::copy refuses to overwrite an existing file, so it relies on the fresh directory from
    // init().
    QVERIFY(QFile::copy(fixture("side_file_legacy.json"), sidePath()));
    const QJsonObject before = fileObject(sidePath());
    SideFile side(sidePath());
    QCOMPARE(side.lastActiveChat(), kAnna);
    // The marker pairs the deletion time with a revision: 1000 is the time, 3 the revision. Carl's
    // marker below has no revision, which reads as nullopt and not as 0.
    QCOMPARE(side.conversationDeleted(kBob), (DeletedConversationMarker{1000, 3}));
    QCOMPARE(side.conversationDeleted("carl@x.org"), (DeletedConversationMarker{2000, std::nullopt}));
    QVERIFY(!side.conversationDeleted("dora@x.org")); // a member that is no object is no marker
    // The value is larger than 32 bits can hold, so it must stay a 64-bit integer all the way from
    // the JSON number.
    QCOMPARE(side.lastFullMamSyncAt(), 1700000000123);

    // Two different kinds of update run here, so that a member dropped by either one would show in
    // the checks below.
    await(side.setLastActiveChat(std::nullopt));
    await(side.clearConversationDeleted(kBob));
    QJsonObject after = fileObject(sidePath());
    // Clearing the last chat stores an explicit null and keeps the key. The getter treats null and
    // a missing key alike, as "none".
    QCOMPARE(after.value("lastActiveChat"), QJsonValue(QJsonValue::Null));
    QCOMPARE(after.value("futureMember"), before.value("futureMember"));
    QCOMPARE(after.value("mamCursors"), before.value("mamCursors"));
    QCOMPARE(after.value("lastFullMamSyncAt"), before.value("lastFullMamSyncAt"));
    QVERIFY(!after.value("deletedConversations").toObject().contains(kBob));
    // Clearing one marker edits the object in place of rebuilding it from valid markers, so the
    // malformed entry for dora survives even though it does not count as a marker.
    QVERIFY(after.value("deletedConversations").toObject().contains("dora@x.org"));
}

void TestStoreFiles::markerJson()
{
    SideFile side(sidePath());
    // The resource is cut off before storing: the entry is expected under kAnna, not under kAnna +
    // "/phone".
    await(side.markConversationDeleted(kAnna + "/phone", 1000, std::nullopt));
    await(side.markConversationDeleted(kBob, 2000, 7));
    const QJsonObject deleted = fileObject(sidePath()).value("deletedConversations").toObject();
    // A marker without a revision has no "rev" member at all; neither null nor 0 is written in its
    // place.
    QCOMPARE(deleted.value(kAnna).toObject(), (QJsonObject{{"at", 1000}}));
    QCOMPARE(deleted.value(kBob).toObject(), (QJsonObject{{"at", 2000}, {"rev", 7}}));
    QCOMPARE(side.deletedConversationPeers(), (QSet<QString>{kAnna, kBob}));
    QVERIFY(side.conversationDeleted(kAnna + "/desk")); // looked up under the bare JID

    // Clearing a JID without a marker leaves the file as it is.
    const QByteArray bytes = readAll(sidePath());
    // Equal bytes would not be enough, because rewriting the same content also gives equal bytes.
    // The unchanged inode shows that no write took place.
    const ino_t inode = inodeOf(sidePath());
    await(side.clearConversationDeleted(QStringLiteral("nobody@x.org")));
    QCOMPARE(readAll(sidePath()), bytes);
    QCOMPARE(inodeOf(sidePath()), inode);
}

void TestStoreFiles::dropAndFreshTraffic()
{
    SideFile side(sidePath());
    // Without a marker no message is dropped, however old its time is.
    QVERIFY(!side.shouldDropDeletedConversationMessage(kAnna, 1));
    const qint64 T = 5000;
    await(side.markConversationDeleted(kAnna, T, std::nullopt));
    // The limit is inclusive. With the marker at 5000, a message stamped 5000 belongs to the
    // deleted conversation and is dropped, while one stamped 5001 is kept.
    QVERIFY(side.shouldDropDeletedConversationMessage(kAnna, T));
    QVERIFY(!side.shouldDropDeletedConversationMessage(kAnna, T + 1));
    // Fresh traffic uses the same limit as dropping does. Time 5000 is not fresh and leaves the
    // marker; 5001 removes it. If the two limits differed, a message could be dropped and still
    // lift the marker.
    await(side.noteFreshConversationTraffic(kAnna, T));
    QVERIFY(side.conversationDeleted(kAnna));
    await(side.noteFreshConversationTraffic(kAnna, T + 1));
    QVERIFY(!side.conversationDeleted(kAnna));
}

void TestStoreFiles::serverDeletion_data()
{
    // The revision decides first, and the time counts only when the revisions are equal; then it
    // must be strictly newer than the local one.
    QTest::addColumn<std::optional<qint64>>("localRev"); // none: no "rev" member
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("rev");
    QTest::addColumn<bool>("apply");
    using R = std::optional<qint64>;
    // Must equal the time that serverDeletion gives the local marker, 5000, or the rows lose their
    // meaning.
    const qint64 T = 5000;
    // The local revision is 3. Revision 2 loses although its time, 5010, is later than 5000. The
    // LL suffix is needed because QTest checks each value's type against its column, and a plain
    // int would not match qint64.
    QTest::newRow("older revision, newer time") << R(3) << T + 10 << 2LL << false;
    QTest::newRow("same revision, same time") << R(3) << T << 3LL << false;
    QTest::newRow("same revision, newer time") << R(3) << T + 1 << 3LL << true;
    // The reverse case: revision 4 beats 3, so the deletion applies although its time, 4990, is
    // earlier than the local 5000.
    QTest::newRow("newer revision, older time") << R(3) << T - 10 << 4LL << true;
    // With no local revision the comparison is 0 against 0, a tie. The time then decides, and 5000
    // is not newer than 5000.
    QTest::newRow("no local revision counts as 0, same time") << R() << T << 0LL << false;
    QTest::newRow("no local revision counts as 0, newer time") << R() << T + 1 << 0LL << true;
}

void TestStoreFiles::serverDeletion()
{
    QFETCH(std::optional<qint64>, localRev);
    QFETCH(qint64, at);
    QFETCH(qint64, rev);
    SideFile side(sidePath());
    // With no local marker there is nothing to compare with, so the answer is yes for every row,
    // including those that expect false further down.
    QVERIFY(side.shouldApplyServerDeletion(kAnna, at, rev)); // without a local marker
    await(side.markConversationDeleted(kAnna, 5000, localRev));
    QTEST(side.shouldApplyServerDeletion(kAnna, at, rev), "apply");
}

void TestStoreFiles::clearLocalDeletions()
{
    SideFile side(sidePath());
    for (const QString &jid : {kAnna, kBob, QStringLiteral("carl@x.org")})
        await(side.markConversationDeleted(jid, 1, std::nullopt));
    // The argument names the peers to keep. Markers for Anna and Carl go, and Bob's stays.
    await(side.clearLocalDeletionsExcept({kBob}));
    QCOMPARE(side.deletedConversationPeers(), QSet<QString>{kBob});
    // An empty keep list means that nothing is kept; it is not read as "no filter given".
    await(side.clearLocalDeletionsExcept({}));
    QVERIFY(side.deletedConversationPeers().isEmpty());
}

void TestStoreFiles::lastFullSyncNumbers()
{
    SideFile side(sidePath());
    await(side.setLastFullMamSyncAt(1700000000123));
    QCOMPARE(side.lastFullMamSyncAt(), 1700000000123);
    // A fraction is cut off, not rounded: 12.9 reads as 12. The file is written behind the
    // object's back, so this also relies on each getter reading the disk again.
    writeAll(sidePath(), R"({"lastFullMamSyncAt": 12.9})");
    QCOMPARE(side.lastFullMamSyncAt(), 12);
    // A number inside a string is not converted. It reads as no sync time at all.
    writeAll(sidePath(), R"({"lastFullMamSyncAt": "12"})");
    QVERIFY(!side.lastFullMamSyncAt());
}

void TestStoreFiles::overlappingUpdatesAllLand()
{
    // Opening a chat, a marker and a sync time in flight together, through two handles of one
    // file: none of the updates may lose another's member.
    SideFile first(sidePath());
    // A second object on the same path. Ordering that lived inside one SideFile would not protect
    // the members written through the other.
    SideFile second(sidePath());
    // All four updates are started before the first one is awaited. Awaiting each in turn would
    // run them one after another and would no longer test overlap.
    auto a = first.setLastActiveChat(kAnna);
    auto b = second.markConversationDeleted(kBob, 10, 2);
    auto c = first.setLastFullMamSyncAt(99);
    auto d = second.markConversationDeleted(QStringLiteral("carl@x.org"), 20, std::nullopt);
    await(std::move(a));
    await(std::move(b));
    await(std::move(c));
    await(std::move(d));
    const QJsonObject onDisk = fileObject(sidePath());
    QCOMPARE(onDisk.value("lastActiveChat").toString(), kAnna);
    QCOMPARE(onDisk.value("lastFullMamSyncAt").toInteger(), 99);
    // Both markers come from the same nested object, so a lost update inside
    // "deletedConversations" would show too. QJsonObject returns its keys sorted, which puts Bob
    // before Carl.
    QCOMPARE(onDisk.value("deletedConversations").toObject().keys(), (QStringList{kBob, "carl@x.org"}));
}

void TestStoreFiles::writesReplaceTheFile()
{
    SideFile side(sidePath());
    await(side.setLastActiveChat(kAnna));
    const ino_t before = inodeOf(sidePath());
    await(side.setLastActiveChat(kBob));
    QVERIFY(inodeOf(sidePath()) != before); // a new file renamed into place, never rewritten in place
    // Hidden files are listed as well, so a temporary file left behind by a write would make this
    // fail, and so would a copy kept beside the file.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"varnel_v2_me_ui.json"});

    // A change made by someone else is seen at the next read.
    writeAll(sidePath(), R"({"lastActiveChat": "carl@x.org"})");
    QCOMPARE(side.lastActiveChat(), QString("carl@x.org"));
}

// ---- preferences file -------------------------------------------------------------------------

void TestStoreFiles::prefsDefaults()
{
    const UiPrefsStore prefs(dir_->path());
    // Theme, notification style and geometry load as optionals, where "never stored" is an answer
    // of its own. Language, demo chrome and tree collapse fall back to a default instead.
    QVERIFY(!await(prefs.loadThemeDark()));
    QVERIFY(!await(prefs.loadNotificationStyle()));
    QCOMPARE(await(prefs.loadLanguagePref()), QString("system"));
    QVERIFY(!await(prefs.loadShowDemoChrome()));
    QCOMPARE(await(prefs.loadTreeCollapse()), UiPrefsStore::defaultTreeCollapse());
    QVERIFY(!await(prefs.loadWindowGeometry()));

    await(prefs.saveThemeDark(true));
    // The loads above wrote none of their defaults: after the first save the file holds this
    // single member.
    QCOMPARE(fileObject(prefs.filePath()), (QJsonObject{{"themeDark", true}}));
    QCOMPARE(await(prefs.loadThemeDark()), true);
    await(prefs.saveNotificationStyle(QStringLiteral("native")));
    QCOMPARE(await(prefs.loadNotificationStyle()), QString("native"));
    await(prefs.saveShowDemoChrome(true));
    QVERIFY(await(prefs.loadShowDemoChrome()));
}

void TestStoreFiles::prefsInvalidValues()
{
    const UiPrefsStore prefs(dir_->path());
    QVERIFY(QFile::copy(fixture("ui_prefs_mixed.json"), prefs.filePath()));
    QVERIFY(!await(prefs.loadThemeDark()));         // a string, not a bool
    QVERIFY(!await(prefs.loadNotificationStyle())); // differs in letter case
    QCOMPARE(await(prefs.loadLanguagePref()), QString("system"));
    QVERIFY(!await(prefs.loadShowDemoChrome())); // 1 is not true
    // Starts from the defaults and changes the one group with a valid stored value, because each
    // group is judged by itself and a bad one does not spoil the rest.
    TreeCollapse expected = UiPrefsStore::defaultTreeCollapse();
    expected[2].second = false; // "groups" stored false; the string "true" and unknown keys ignored
    QCOMPARE(await(prefs.loadTreeCollapse()), expected);
    QVERIFY(!await(prefs.loadWindowGeometry())); // h is 0
}

Q_DECLARE_METATYPE(std::optional<WindowGeometryData>)

void TestStoreFiles::prefsWindowGeometry_data()
{
    // Holds only the value of "windowGeometry"; prefsWindowGeometry wraps it into a whole file.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::optional<WindowGeometryData>>("expected");
    using G = std::optional<WindowGeometryData>;
    // Position and size follow different rules: a negative y such as -20 is valid, while a size of
    // 0 is not. A missing "maximized" reads as false.
    QTest::newRow("integers read as doubles")
        << QByteArray(R"({"x":10,"y":-20,"w":800,"h":600})") << G(WindowGeometryData{10, -20, 800, 600, false});
    // A bad "maximized" only falls back to false and the rest of the geometry is kept. A bad
    // coordinate or size, as in the rows below, voids the whole geometry.
    QTest::newRow("maximized only when true") << QByteArray(R"({"x":1.5,"y":2,"w":3,"h":4,"maximized":"true"})")
                                              << G(WindowGeometryData{1.5, 2, 3, 4, false});
    QTest::newRow("width 0") << QByteArray(R"({"x":1,"y":2,"w":0,"h":4})") << G();
    QTest::newRow("x missing") << QByteArray(R"({"y":2,"w":3,"h":4})") << G();
    QTest::newRow("y a string") << QByteArray(R"({"x":1,"y":"2","w":3,"h":4})") << G();
    QTest::newRow("not an object") << QByteArray(R"([1,2,3,4])") << G();
}

void TestStoreFiles::prefsWindowGeometry()
{
    QFETCH(QByteArray, json);
    const UiPrefsStore prefs(dir_->path());
    writeAll(prefs.filePath(), "{\"windowGeometry\":" + json + "}");
    QTEST(await(prefs.loadWindowGeometry()), "expected");
}

void TestStoreFiles::prefsSaveKeepsMembers()
{
    const UiPrefsStore prefs(dir_->path());
    QVERIFY(QFile::copy(fixture("ui_prefs_mixed.json"), prefs.filePath()));
    // QFile::copy carries the fixture's permissions over to the copy. This makes the copy readable
    // and writable for the owner whatever the fixture had.
    QFile::setPermissions(prefs.filePath(), QFile::ReadOwner | QFile::WriteOwner);
    QJsonObject expected = fileObject(prefs.filePath());
    await(prefs.saveLanguagePref(QStringLiteral("ru")));
    // Only the language changes in the expected object. The fixture's invalid values stay in it,
    // since a save must not tidy up members it does not own.
    expected.insert("languagePref", "ru");
    QCOMPARE(fileObject(prefs.filePath()), expected);

    await(prefs.saveWindowGeometry({1, 2, 3, 4, true}));
    QCOMPARE(await(prefs.loadWindowGeometry()), (WindowGeometryData{1, 2, 3, 4, true}));
    TreeCollapse groups{{"friends", true}, {"custom", false}};
    await(prefs.saveTreeCollapse(groups));
    // The stored object is replaced as a whole, not merged: "groups", which the fixture had as
    // false, is gone because the new list does not name it.
    QCOMPARE(fileObject(prefs.filePath()).value("treeCollapse").toObject(),
             (QJsonObject{{"friends", true}, {"custom", false}}));
}

void TestStoreFiles::prefsUnparsableFileIsLeftAlone()
{
    const UiPrefsStore prefs(dir_->path());
    // An empty file does not parse, so the save finishes without writing. This differs from the
    // side file, where an update replaces such content.
    writeAll(prefs.filePath(), "");
    await(prefs.saveThemeDark(true));
    QCOMPARE(readAll(prefs.filePath()), QByteArray());
    QVERIFY(!await(prefs.loadThemeDark()));

    writeAll(prefs.filePath(), "[1]"); // valid JSON, not an object: replaced
    await(prefs.saveThemeDark(true));
    QCOMPARE(fileObject(prefs.filePath()), (QJsonObject{{"themeDark", true}}));
}

void TestStoreFiles::prefsClearWindowGeometry()
{
    const UiPrefsStore prefs(dir_->path());
    await(prefs.saveLanguagePref(QStringLiteral("uk")));
    // Taken after the first save, so that the file exists and any later write would change the
    // number.
    const ino_t inode = inodeOf(prefs.filePath());
    await(prefs.clearWindowGeometry()); // nothing to clear: the file is not rewritten
    QCOMPARE(inodeOf(prefs.filePath()), inode);

    await(prefs.saveWindowGeometry({1, 2, 3, 4, false}));
    await(prefs.clearWindowGeometry());
    // Clearing removes the key itself and stores no null, unlike the last chat in the side file.
    // The language saved earlier stays.
    QCOMPARE(fileObject(prefs.filePath()), (QJsonObject{{"languagePref", "uk"}}));
}

void TestStoreFiles::prefsStoresShareOneFile()
{
    // The entry point, the controllers and the shell each hold a store on the same directory.
    const UiPrefsStore a(dir_->path());
    // The trailing slash spells the same directory differently. Both stores must still end up on
    // one file and take turns writing it.
    const UiPrefsStore b(dir_->path() + "/");
    // The three saves are started before any is awaited, as in overlappingUpdatesAllLand, so each
    // has to build on the members the others wrote.
    auto theme = a.saveThemeDark(false);
    auto language = b.saveLanguagePref(QStringLiteral("en"));
    auto demo = a.saveShowDemoChrome(true);
    await(std::move(theme));
    await(std::move(language));
    await(std::move(demo));
    QCOMPARE(fileObject(a.filePath()),
             (QJsonObject{{"themeDark", false}, {"languagePref", "en"}, {"showDemoChrome", true}}));
    // The value saved through one store is read through the other. A stored false is a real value
    // here, distinct from "none".
    QCOMPARE(await(b.loadThemeDark()), false);
}

void TestStoreFiles::prefsCallSettings_data()
{
    using Prefs = std::optional<calls::CallPrefsData>;
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("who"); // "" : none
    QTest::addColumn<Prefs>("prefs");
    QTest::newRow("nothing stored") << QByteArray("{}") << "" << Prefs();
    // The first value of CallPrefsData is lowData, which is not the order of the JSON text:
    // lowData is the one flag stored true and the first one given as true.
    QTest::newRow("all stored") << QByteArray(R"({"callsWho":"contacts",
                                                  "callPrefs":{"allowP2p":false,"lowData":true,"native":false}})")
                                << "contacts" << Prefs(calls::CallPrefsData{true, false, false});
    // A missing "callPrefs" loads as none and not as a set of defaults, so a caller can tell that
    // nothing was stored.
    QTest::newRow("nobody") << QByteArray(R"({"callsWho":"nobody"})") << "nobody" << Prefs();
    QTest::newRow("who in another case") << QByteArray(R"({"callsWho":"Nobody"})") << "" << Prefs();
    QTest::newRow("who not a string") << QByteArray(R"({"callsWho":0})") << "" << Prefs();
    // The string "false" is not taken as false. The flag keeps its default, true, while the valid
    // lowData beside it is still used.
    QTest::newRow("a flag not a boolean keeps its default")
        << QByteArray(R"({"callPrefs":{"allowP2p":"false","lowData":true}})") << ""
        << Prefs(calls::CallPrefsData{true, true, true});
    QTest::newRow("preferences not an object") << QByteArray(R"({"callPrefs":[false]})") << "" << Prefs();
}

void TestStoreFiles::prefsCallSettings()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, who);
    QFETCH(std::optional<calls::CallPrefsData>, prefs);
    const UiPrefsStore store(dir_->path());
    writeAll(store.filePath(), json);
    // value_or folds "none" into the empty string, which is how the table writes it.
    QCOMPARE(await(store.loadCallsWho()).value_or(QString()), who);
    QCOMPARE(await(store.loadCallPrefs()), prefs);
}

// What a start puts in force is what the profile kept; from then on each change is saved beside
// the other preferences, and a bad stored value is left in the file.
void TestStoreFiles::callSettingsOutliveTheProcess()
{
    using calls::CallPrefsData;
    const UiPrefsStore store(dir_->path());
    // Puts an unrelated member into the file first, so the checks below can show that saving call
    // settings keeps it.
    await(store.saveLanguagePref(QStringLiteral("uk")));
    {
        // The block ends the object's life right after the setters, while their saves may still be
        // under way.
        AppSettings settings(dir_->path());
        await(settings.load());
        QCOMPARE(settings.callsWho(), QStringLiteral("everyone"));
        QCOMPARE(settings.callPrefs(), CallPrefsData());
        // The setters do not hand back anything to await. Each puts its value in force at once and
        // starts a save by itself.
        settings.setCallsWho(QStringLiteral("contacts"));
        settings.setCallPrefs(settings.callPrefs().withLowData(true));
    }
    // Saves begun before the settings went still land.
    await(JsonFile::settled(store.filePath()));
    const QJsonObject saved = fileObject(store.filePath());
    QCOMPARE(saved.value("languagePref").toString(), QStringLiteral("uk"));
    QCOMPARE(saved.value("callsWho").toString(), QStringLiteral("contacts"));

    // A new process.
    {
        // A fresh object has only the file to learn from, so these values prove the round trip
        // through the disk.
        AppSettings settings(dir_->path());
        await(settings.load());
        QCOMPARE(settings.callsWho(), QStringLiteral("contacts"));
        QCOMPARE(settings.callPrefs(), CallPrefsData().withLowData(true));
    }

    // A value no version wrote: the default is in force and the file keeps what it had.
    writeAll(store.filePath(), R"({"callsWho":"friends"})");
    {
        AppSettings settings(dir_->path());
        await(settings.load());
        QCOMPARE(settings.callsWho(), QStringLiteral("everyone"));
    }
    // Gives a write wrongly started by the load time to land; without the wait the check below
    // could pass too early.
    await(JsonFile::settled(store.filePath()));
    QCOMPARE(fileObject(store.filePath()), (QJsonObject{{"callsWho", "friends"}}));
}

// ---- the live settings -----------------------------------------------------------------------

namespace {

// Every live setting as "name=value", in declaration order.
QString settingsText(const AppSettings &s)
{
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    return QStringList{QStringLiteral("language=") + s.languagePref(),
                       QStringLiteral("style=") + s.notificationStyle(),
                       QStringLiteral("dark=") + onOff(s.themeDark()),
                       QStringLiteral("demo=") + onOff(s.showDemoChrome()),
                       QStringLiteral("who=") + s.callsWho(),
                       QStringLiteral("p2p=") + onOff(s.callPrefs().allowP2p),
                       QStringLiteral("lowData=") + onOff(s.callPrefs().lowData),
                       QStringLiteral("native=") + onOff(s.callPrefs().native)}
        .join(u' ');
}

// Must follow the order and wording of settingsText exactly, as the two are compared as plain
// strings.
const QString kDefaultSettings =
    QStringLiteral("language=system style=custom dark=off demo=off who=everyone p2p=on lowData=off native=on");

} // namespace

// A profile written before the settings were one object reads back through it as it was kept;
// what a profile holds badly, or not at all, reads as the entry's default.
void TestStoreFiles::settingsReadAProfileAsItWasKept_data()
{
    QTest::addColumn<QString>("file"); // a fixture, or "" for none
    QTest::addColumn<QString>("expected");
    QTest::newRow("no file") << "" << kDefaultSettings;
    QTest::newRow("every setting kept")
        << "ui_prefs_every_setting.json"
        << "language=ru style=native dark=on demo=on who=contacts p2p=off lowData=on native=off";
    // This fixture holds a value for the settings, but none that is usable, so the result has to
    // be the same text as with no file.
    QTest::newRow("every value of the wrong kind or case") << "ui_prefs_mixed.json" << kDefaultSettings;
}

void TestStoreFiles::settingsReadAProfileAsItWasKept()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    const UiPrefsStore store(dir_->path());
    if (!file.isEmpty())
        QVERIFY(QFile::copy(fixture(file.toLatin1().constData()), store.filePath()));
    // A missing file counts as empty bytes, both here and in the last check, so the row without a
    // file can use the same comparison.
    const QByteArray before = QFile::exists(store.filePath()) ? readAll(store.filePath()) : QByteArray();
    AppSettings settings(dir_->path());
    // The spy has to be connected before load(), or it would miss the signal. loaded() is expected
    // exactly once, also when there is no file.
    QSignalSpy loaded(&settings, &AppSettings::loaded);
    await(settings.load());
    QCOMPARE(settingsText(settings), expected);
    QCOMPARE(loaded.size(), 1);
    // Reading writes nothing.
    await(JsonFile::settled(store.filePath()));
    QCOMPARE(QFile::exists(store.filePath()) ? readAll(store.filePath()) : QByteArray(), before);
}

// Each setter writes its entry under the key and in the shape the profile always had, keeping
// the file's other members; a value outside the entry's own is ignored and writes nothing.
void TestStoreFiles::settingsStoreUnderTheKeptKeys_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("key"); // "" : nothing written
    QTest::addColumn<QJsonValue>("stored");
    QTest::newRow("language") << "language"
                              << "uk"
                              << "languagePref" << QJsonValue("uk");
    // "system" is already in force after loading a file without a language, so setting it changes
    // nothing and must not write the key.
    QTest::newRow("language already in force") << "language"
                                               << "system"
                                               << "" << QJsonValue();
    QTest::newRow("language not one of ours") << "language"
                                              << "de"
                                              << "" << QJsonValue();
    QTest::newRow("notification style") << "style"
                                        << "native"
                                        << "notificationStyle" << QJsonValue("native");
    QTest::newRow("notification style in another case") << "style"
                                                        << "Native"
                                                        << "" << QJsonValue();
    QTest::newRow("theme") << "dark"
                           << "on"
                           << "themeDark" << QJsonValue(true);
    QTest::newRow("demo chrome") << "demo"
                                 << "on"
                                 << "showDemoChrome" << QJsonValue(true);
    QTest::newRow("who can call") << "who"
                                  << "nobody"
                                  << "callsWho" << QJsonValue("nobody");
    QTest::newRow("who can call, unknown") << "who"
                                           << "friends"
                                           << "" << QJsonValue();
    // The three flags are stored as one object. Changing lowData alone also writes the other two,
    // here with their defaults of true.
    QTest::newRow("call preferences") << "lowData"
                                      << "on"
                                      << "callPrefs"
                                      << QJsonValue(
                                             QJsonObject{{"allowP2p", true}, {"lowData", true}, {"native", true}});
}

void TestStoreFiles::settingsStoreUnderTheKeptKeys()
{
    QFETCH(QString, entry);
    QFETCH(QString, value);
    QFETCH(QString, key);
    QFETCH(QJsonValue, stored);
    const UiPrefsStore store(dir_->path());
    // A member that AppSettings does not handle. It has to come through every row unchanged,
    // including those where nothing is written.
    const QJsonObject other{{"windowGeometry", QJsonObject{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}};
    writeAll(store.filePath(), QJsonDocument(other).toJson());
    AppSettings settings(dir_->path());
    // Loading comes first, so that each setter is measured against the values the file put in
    // force.
    await(settings.load());
    QSignalSpy loaded(&settings, &AppSettings::loaded);
    // Used only by the on/off entries. For a text value such as "uk" it is false and goes unread.
    const bool on = value == QLatin1String("on");
    if (entry == QLatin1String("language"))
        settings.setLanguagePref(value);
    else if (entry == QLatin1String("style"))
        settings.setNotificationStyle(value);
    else if (entry == QLatin1String("dark"))
        settings.setThemeDark(on);
    else if (entry == QLatin1String("demo"))
        settings.setShowDemoChrome(on);
    else if (entry == QLatin1String("who"))
        settings.setCallsWho(value);
    else
        settings.setCallPrefs(settings.callPrefs().withLowData(on));
    // Needed in the rows that expect no write as well: an unwanted save has to finish before the
    // file is compared.
    await(JsonFile::settled(store.filePath()));
    QJsonObject expected = other;
    if (!key.isEmpty())
        expected.insert(key, stored);
    QCOMPARE(fileObject(store.filePath()), expected);

    // A new start reads back what was put in force.
    AppSettings next(dir_->path());
    // Compares two live objects, not the file. An ignored value must be absent from both, and an
    // accepted one present in both.
    await(next.load());
    QCOMPARE(settingsText(next), settingsText(settings));
}

// A load signals each entry that moved, with every loaded value already in force, then
// loaded(); entries that kept their value stay quiet.
void TestStoreFiles::settingsLoadSignalsWhatMoved()
{
    const UiPrefsStore store(dir_->path());
    QVERIFY(QFile::copy(fixture("ui_prefs_every_setting.json"), store.filePath()));
    AppSettings settings(dir_->path());
    // Set before the signals are connected, so this change is not recorded. The load then finds
    // "ru" already in force, which is why "language" is missing from the expected list.
    settings.setLanguagePref(QStringLiteral("ru")); // in memory only: the file already says "ru"
    QStringList seen;
    // Builds one slot per signal. A failed QCOMPARE inside it returns from the slot only, so the
    // name is not recorded and the comparison of the whole list fails as well.
    const auto note = [&](const char *name) {
        return [&seen, &settings, name] {
            // Every loaded value is in force before the first signal.
            QCOMPARE(settings.callsWho(), QStringLiteral("contacts"));
            // The suffix records whether loading() was still true at the time of the signal. It is
            // expected on every change signal and not on loaded(), so a slot for loaded() sees the
            // load as finished.
            seen << QLatin1String(name) + (settings.loading() ? QStringLiteral("(loading)") : QString());
        };
    };
    connect(&settings, &AppSettings::languagePrefChanged, this, note("language"));
    connect(&settings, &AppSettings::notificationStyleChanged, this, note("style"));
    connect(&settings, &AppSettings::themeDarkChanged, this, note("dark"));
    connect(&settings, &AppSettings::showDemoChromeChanged, this, note("demo"));
    connect(&settings, &AppSettings::callsWhoChanged, this, note("who"));
    connect(&settings, &AppSettings::callPrefsChanged, this, note("prefs"));
    connect(&settings, &AppSettings::loaded, this, note("loaded"));
    await(settings.load());
    // The order of the signals is part of the check. "prefs" appears once although the fixture
    // differs from the defaults in all three call flags, since they move as one value.
    QCOMPARE(seen.join(u' '), QStringLiteral("style(loading) dark(loading) demo(loading) who(loading) "
                                             "prefs(loading) loaded"));
    seen.clear();
    // The same file again: no entry moves, yet loaded() still comes, so a waiting caller gets its
    // answer even when nothing changed.
    await(settings.load());
    QCOMPARE(seen.join(u' '), QStringLiteral("loaded"));
}

// Runs the tests on a QCoreApplication, which gives them an event loop without needing a display.
// The moc file is included below because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestStoreFiles)
#include "test_store_files.moc"
