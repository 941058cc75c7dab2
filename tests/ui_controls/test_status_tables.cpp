// The presence tables: which row a show value, an id or a typed caption resolves to, which
// picture a presence word shows, and the labels in each language.

#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/status_l10n.h"

#include <QSet>
#include <QTest>

using namespace varnel::ui;

// Runs the status lookups on fixed inputs and compares the row id, picture path, label or hover
// text that comes back. Apart from the first test, the checks come in pairs: a slot ending in
// _data fills a table, and Qt Test calls the slot of the same name without that ending once per
// row, where QFETCH reads the columns by name, so names and types must agree on both sides.
// Lookups that can miss go through idOf, so a miss is written as an expected value like an id.
// Nothing is shared between tests. The declaration here lets a UiLanguage travel in a column.
Q_DECLARE_METATYPE(varnel::ui::UiLanguage)

namespace {

// A lookup that finds nothing returns null; the marker text stands for it, so a failed comparison
// prints both sides instead of reading through a null pointer.
QString idOf(const StandardStatus *row)
{
    return row ? row->id : QStringLiteral("<none>");
}

QString idOf(const XStatusAsset *row)
{
    return row ? row->id : QStringLiteral("<none>");
}

} // namespace

class TestStatusTables : public QObject {
    Q_OBJECT

private slots:
    void tablesHoldEveryRowOnce();
    // Qt Test finds the data slot by name, the test's name plus _data; renaming one without the
    // other leaves the test without its rows.
    void standardById_data();
    void standardById();
    void resolveStandard_data();
    void resolveStandard();
    void xStatusByText_data();
    void xStatusByText();
    void resolveXStatus_data();
    void resolveXStatus();
    void captionIsStock_data();
    void captionIsStock();
    void hoverText_data();
    void hoverText();
    void statusWordPicture_data();
    void statusWordPicture();
    void labels_data();
    void labels();
};

// Checks the tables against each other rather than through a lookup. QCOMPARE and QVERIFY leave
// the function at the first failure, so later lines can rely on earlier ones.
void TestStatusTables::tablesHoldEveryRowOnce()
{
    QCOMPARE(standardStatuses().size(), 11u);
    QCOMPARE(xStatusAssets().size(), 34u);
    // The ends and the count fit together: 014 to 047 is 47 - 14 + 1 = 34 ids, which leaves no
    // room for a gap unless an id repeats.
    QCOMPARE(xStatusAssets().front().id, QStringLiteral("status_014"));
    QCOMPARE(xStatusAssets().back().id, QStringLiteral("status_047"));
    QSet<QString> files;
    for (const XStatusAsset &row : xStatusAssets()) {
        QCOMPARE(row.iconFile, row.id + QStringLiteral(".png"));
        QCOMPARE(row.caption, xStatusLabel(UiLanguage::English, row.id));
        files.insert(row.assetPath());
    }
    // A set drops repeats, so two rows sharing one picture path would leave 33 here.
    QCOMPARE(files.size(), 34);
    // The captions the tables match against are the very labels the user sees, in table order.
    QCOMPARE(standardStatusCaptions().size(), standardStatuses().size());
    // Both tables are read at the same index, which the size check above keeps in range; a row
    // added to one must go into the other at the same place.
    for (std::size_t i = 0; i < standardStatuses().size(); ++i) {
        const QString id = standardStatuses()[i].id;
        QCOMPARE(standardStatusCaptions()[i].id, id);
        QCOMPARE(standardStatusCaptions()[i].captions,
                 QStringList({stdStatusLabel(UiLanguage::English, id), stdStatusLabel(UiLanguage::Russian, id),
                              stdStatusLabel(UiLanguage::Ukrainian, id)}));
    }
    // The two words of our own stand twice, once per listed language, like "ZZZ".
    for (const QString &id :
         {QStringLiteral("status_024"), QStringLiteral("status_036"), QStringLiteral("status_041")}) {
        // begin and end come from separate calls, so xStatusCaptions must hand out the same
        // container each time for the range to be valid.
        const auto entry = std::find_if(xStatusCaptions().begin(), xStatusCaptions().end(),
                                        [&](const StatusCaptions &c) { return c.id == id; });
        QVERIFY(entry != xStatusCaptions().end());
        // Two equal strings are expected: dropping the repeat as a duplicate would give 1 and
        // fail.
        QCOMPARE(entry->captions.size(), 2);
        QCOMPARE(entry->captions[0], entry->captions[1]);
        QVERIFY(!entry->captions[0].contains(QLatin1Char(' ')));
    }
}

// The argument is either an id or a show value. A row's own id finds it even when another row
// shares its show.
void TestStatusTables::standardById_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("id");
    // No row has chat as its id, so the show value decides. Both free and home carry it, and free
    // is found because it stands first; moving home above it would change the result.
    QTest::newRow("chat is the first row that carries it, not home") << "chat"
                                                                     << "free";
    QTest::newRow("xa is not available") << "xa"
                                         << "na";
    QTest::newRow("away id before the row sharing its show") << "away"
                                                             << "away";
    QTest::newRow("dnd id") << "dnd"
                            << "dnd";
    QTest::newRow("id of a row with a shared show") << "occupied"
                                                    << "occupied";
    QTest::newRow("online show") << "online"
                                 << "online";
    QTest::newRow("empty") << ""
                           << "<none>";
    QTest::newRow("null") << QString() << "<none>";
    QTest::newRow("unknown") << "invisible"
                             << "<none>";
    QTest::newRow("ids are exact") << "Away"
                                   << "<none>";
}

void TestStatusTables::standardById()
{
    QFETCH(QString, argument);
    QFETCH(QString, id);
    QCOMPARE(idOf(standardStatusById(argument)), id);
}

// Three steps in order: the text as a caption, then the show value, then online. No UI language is
// passed in, so a Russian or Ukrainian caption resolves whatever language the user has chosen.
void TestStatusTables::resolveStandard_data()
{
    QTest::addColumn<QString>("show");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id");
    QTest::newRow("caption in capitals with blanks wins over show") << "dnd"
                                                                    << "  OUT TO LUNCH "
                                                                    << "lunch";
    QTest::newRow("Russian caption") << "away"
                                     << "Дома"
                                     << "home";
    QTest::newRow("Ukrainian caption") << QString() << "Депресія"
                                       << "depression";
    // The word also belongs to status_019 among the X-statuses. The standard table claims it, so
    // the X-status lookup by text gives no row for it.
    QTest::newRow("Злой is the standard evil") << "chat"
                                               << "Злой"
                                               << "evil";
    QTest::newRow("unknown text falls to show") << "xa"
                                                << "gone fishing"
                                                << "na";
    QTest::newRow("both null") << QString() << QString() << "online";
    // standardStatusById returns null for this word; here the same miss ends at online.
    QTest::newRow("show no row carries") << "invisible" << QString() << "online";
    QTest::newRow("empty show") << ""
                                << ""
                                << "online";
}

void TestStatusTables::resolveStandard()
{
    QFETCH(QString, show);
    QFETCH(QString, text);
    QFETCH(QString, id);
    QCOMPARE(resolveStandardStatus(show, text).id, id);
}

// After trimming and case folding the text must equal a whole caption. A caption the standard
// table also has finds nothing, so one typed word does not mean two statuses.
void TestStatusTables::xStatusByText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id");
    QTest::newRow("English caption in capitals with blanks") << "  COFFEE  "
                                                             << "status_038";
    QTest::newRow("Ukrainian caption") << "Кава"
                                       << "status_038";
    QTest::newRow("Russian caption") << "кофе"
                                     << "status_038";
    // status_047 is BRB, Отошёл or Зараз повернусь by language. The first and last find the row,
    // while Отошёл is also a standard caption and gives none.
    QTest::newRow("Ukrainian caption that differs") << "Зараз повернусь"
                                                    << "status_047";
    QTest::newRow("English of a shared caption") << "BRB"
                                                 << "status_047";
    QTest::newRow("Злой is a standard caption") << "Злой"
                                                << "<none>";
    QTest::newRow("Злий is a standard caption") << "Злий"
                                                << "<none>";
    QTest::newRow("Отошёл is a standard caption") << "Отошёл"
                                                  << "<none>";
    QTest::newRow("English standard caption") << "Away"
                                              << "<none>";
    QTest::newRow("word of our own") << "blipster"
                                     << "status_024";
    QTest::newRow("empty") << ""
                           << "<none>";
    QTest::newRow("blank") << "   "
                           << "<none>";
    // This starts with a caption but is not one; a prefix match would give status_038.
    QTest::newRow("free text") << "Coffee with Ann"
                               << "<none>";
}

void TestStatusTables::xStatusByText()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    QCOMPARE(idOf(xStatusAssetByText(text)), id);
}

// The id is tried first and the text is used when the id gives no row, the reverse of the standard
// lookup, where the text comes before the show value.
void TestStatusTables::resolveXStatus_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    // status_099 lies past the last row, status_047, so the text decides and Кава gives
    // status_038.
    QTest::newRow("id outside the table, text decides") << "Кава"
                                                        << "status_099"
                                                        << "status_038";
    QTest::newRow("id wins over text") << "Кава"
                                       << "status_014"
                                       << "status_014";
    QTest::newRow("only the id finds an ambiguous caption") << "Злой"
                                                            << "status_019"
                                                            << "status_019";
    QTest::newRow("neither") << ""
                             << ""
                             << "<none>";
}

void TestStatusTables::resolveXStatus()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    QFETCH(QString, expected);
    QCOMPARE(idOf(resolveXStatusAsset(text, id)), expected);
}

// A caption is stock when, trimmed and folded, it is one of those listed for that very id. Coffee
// belongs to status_038, so asked about status_039 the answer is false.
void TestStatusTables::captionIsStock_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("stock");
    QTest::newRow("Ukrainian stock caption") << "Кава"
                                             << "status_038" << true;
    QTest::newRow("trimmed and folded") << " coffee "
                                        << "status_038" << true;
    QTest::newRow("caption of another id") << "Coffee"
                                           << "status_039" << false;
    QTest::newRow("null id") << "Coffee" << QString() << false;
    QTest::newRow("blank caption") << "  "
                                   << "status_038" << false;
    QTest::newRow("id without entry") << "Coffee"
                                      << "status_048" << false;
    QTest::newRow("free text") << "Coffee at noon"
                               << "status_038" << false;
}

void TestStatusTables::captionIsStock()
{
    QFETCH(QString, caption);
    QFETCH(QString, id);
    QFETCH(bool, stock);
    QCOMPARE(xStatusCaptionIsStock(caption, id), stock);
}

// Title and description are trimmed, then the first source with something left is used: title and
// description, label, birthday word, fallback word. The dash appears when both title and
// description remain.
void TestStatusTables::hoverText_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("birthday");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("hover");
    QTest::newRow("title and description") << "Coffee" << false << " Break "
                                           << " back at 3 "
                                           << "Break — back at 3";
    QTest::newRow("blank title") << "Coffee" << false << "   "
                                 << " back at 3 "
                                 << "back at 3";
    QTest::newRow("title only") << "Coffee" << true << "Break" << QString() << "Break";
    QTest::newRow("neither, label") << "Coffee" << true << ""
                                    << ""
                                    << "Coffee";
    QTest::newRow("neither, no label, birthday") << "" << true << QString() << QString() << "Birthday";
    QTest::newRow("nothing at all") << QString() << false << ""
                                    << " "
                                    << "X-status";
}

void TestStatusTables::hoverText()
{
    QFETCH(QString, label);
    QFETCH(bool, birthday);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QString, hover);
    // The birthday and fallback words are handed in, so the function needs no language; the fixed
    // words here show which source was taken.
    QCOMPARE(
        xStatusHoverText(label, birthday, QStringLiteral("Birthday"), title, description, QStringLiteral("X-status")),
        hover);
}

// The same word goes to two functions that may disagree: standardStatusIcon has its own set of
// words, while standardIconById finds a row. Replacing one call by the other can change the
// picture shown.
void TestStatusTables::statusWordPicture_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("byWord");
    QTest::addColumn<QString>("byId");
    const QString std = QStringLiteral("assets/statuses/standard/");
    QTest::newRow("free") << "free" << std + "status_online.png" << std + "status_free.png";
    QTest::newRow("chat") << "chat" << std + "status_online.png" << std + "status_free.png";
    // As a word, invisible shows the offline picture; no row has it as id or show, so the lookup
    // by id falls back to online.
    QTest::newRow("invisible") << "invisible" << std + "status_offline.png" << std + "status_online.png";
    QTest::newRow("offline") << "offline" << std + "status_offline.png" << std + "status_online.png";
    // The lookup by id finds na through its show value xa; the lookup by word has no entry and
    // gives online.
    QTest::newRow("xa has no key of its own") << "xa" << std + "status_online.png" << std + "status_na.png";
    QTest::newRow("away") << "away" << std + "status_away.png" << std + "status_away.png";
    QTest::newRow("depression") << "depression" << std + "status_depression.png" << std + "status_depression.png";
    QTest::newRow("unknown") << "sailing" << std + "status_online.png" << std + "status_online.png";
}

void TestStatusTables::statusWordPicture()
{
    QFETCH(QString, word);
    QFETCH(QString, byWord);
    QFETCH(QString, byId);
    QCOMPARE(standardStatusIcon(word), byWord);
    QCOMPARE(standardIconById(word), byId);
}

// Unknown ids fall back to the label of online and to the general X-status word. status_013 and
// status_048 lie just outside the table on either side.
void TestStatusTables::labels_data()
{
    QTest::addColumn<UiLanguage>("language");
    QTest::addColumn<QString>("standardId");
    QTest::addColumn<QString>("standardLabel");
    QTest::addColumn<QString>("xId");
    QTest::addColumn<QString>("xLabel");
    QTest::newRow("English") << UiLanguage::English << "lunch"
                             << "Out to lunch"
                             << "status_047"
                             << "BRB";
    QTest::newRow("Russian") << UiLanguage::Russian << "free"
                             << "Свободен"
                             << "status_047"
                             << "Отошёл";
    QTest::newRow("Ukrainian") << UiLanguage::Ukrainian << "work"
                               << "На роботі"
                               << "status_047"
                               << "Зараз повернусь";
    QTest::newRow("English outside the tables") << UiLanguage::English << "busy"
                                                << "Online"
                                                << "status_013"
                                                << "X-status";
    QTest::newRow("Russian outside the tables") << UiLanguage::Russian << ""
                                                << "В сети"
                                                << "status_048"
                                                << "X-статус";
    // Labels go by id alone: chat is a show value of free, which standardStatusById accepts, but
    // here it counts as unknown and gives the online label.
    QTest::newRow("Ukrainian outside the tables") << UiLanguage::Ukrainian << "chat"
                                                  << "В мережі" << QString() << "X-статус";
}

void TestStatusTables::labels()
{
    QFETCH(UiLanguage, language);
    QFETCH(QString, standardId);
    QFETCH(QString, standardLabel);
    QFETCH(QString, xId);
    QFETCH(QString, xLabel);
    QCOMPARE(stdStatusLabel(language, standardId), standardLabel);
    QCOMPARE(xStatusLabel(language, xId), xLabel);
}

// No GUI application is started, so the test needs no display, and pictures are compared as path
// strings. The moc include below must stay, as the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStatusTables)
#include "test_status_tables.moc"
