// String preparation against RFC 3454 and its profiles. libidn's stringprep serves as the
// independent reference: for the tables entry by entry, and for whole preparations on a few
// hundred generated texts.

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/stringprep/string_preparation.h"
#include "sorvo/stringprep/stringprep_tables.h"

#include <QTest>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <stringprep.h>

using namespace sorvo;

namespace {

// Checks the string preparation library in three ways: fixed examples, a comparison with libidn,
// and a comparison of its ASCII table with its own general steps. Both libraries are wrapped to
// return an Outcome, a text or an error message, so that failures can be compared like results.
// TextGenerator draws its characters from the library's own tables, which is why those tables are
// checked against libidn's entry by entry. The seeds are fixed and set inside the tests, so each
// profile sees the same texts. Mismatches are collected first and reported together.
const QString kProhibited = QStringLiteral("stringprep contains prohibited");
// Both constants must match the text a StringprepException carries, because ours() passes that
// text on unchanged while reference() translates libidn's return codes into these strings.
const QString kUnassigned = QStringLiteral("stringprep contains unassigned");

// Builds UTF-16 text from code points. U+10400 becomes the two units D801 DC00, and U+0000 is kept
// because the length is passed explicitly.
QString text(std::initializer_list<char32_t> codePoints)
{
    QString out;
    for (char32_t cp : codePoints) {
        if (cp >= 0xD800 && cp <= 0xDFFF) // keep unpaired surrogates as single units
            out.append(QChar(char16_t(cp)));
        else
            out.append(QString::fromUcs4(&cp, 1));
    }
    return out;
}

// Shows the UTF-16 units in hex, so that invisible or combining characters can be read in a
// failure message: an a followed by U+0301 gives [0061 0301], and U+10400 gives [D801 DC00].
QString describe(const QString &s)
{
    QStringList units;
    for (QChar c : s)
        units << QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("[") + units.join(QLatin1Char(' ')) + QStringLiteral("]");
}

// A preparation's outcome: the prepared text, or the failure's message.
struct Outcome {
    QString text;
    // Empty means success. The text alone cannot tell, since a successful preparation may also
    // give an empty text.
    QString error;
    bool operator==(const Outcome &) const = default;
    // An empty but successful result prints as [], which keeps it apart from an error.
    QString toString() const { return error.isEmpty() ? describe(text) : error; }
};

// Catches the one exception type that means the text was refused. Anything else, such as the
// std::invalid_argument for an unknown profile, escapes and fails the test.
Outcome ours(const QString &profile, const QString &input)
{
    try {
        return {StringPreparation::stringprep(profile, input), {}};
    } catch (const StringprepException &e) {
        return {{}, QString::fromUtf8(e.what())};
    }
}

// libidn with unassigned code points refused, as all four profiles here refuse them.
Outcome reference(const QString &profile, const QString &input)
{
    // libidn knows the same profiles under capitalised names, while the library under test accepts
    // the lower-case ones.
    static const QHash<QString, const char *> names = {
        {QStringLiteral("nodeprep"), "Nodeprep"},
        {QStringLiteral("resourceprep"), "Resourceprep"},
        {QStringLiteral("nameprep"), "Nameprep"},
        {QStringLiteral("saslprep"), "SASLprep"},
    };
    // U+200B is in both B.1 and C.1.2. saslprep here maps B.1 first, so it vanishes; libidn maps
    // the spaces first and makes it a SPACE. Removing it up front is what the B.1 step does.
    QString prepared = input;
    if (profile == QLatin1String("saslprep"))
        prepared.remove(QChar(0x200B));
    char *out = nullptr;
    // The UTF-8 copy is a temporary that lives until the call returns. As a C string it ends at
    // the first NUL, so callers must not pass a text that contains U+0000.
    const int rc =
        stringprep_profile(prepared.toUtf8().constData(), &out, names.value(profile), STRINGPREP_NO_UNASSIGNED);
    switch (rc) {
    case STRINGPREP_OK: {
        Outcome outcome{QString::fromUtf8(out), {}};
        // libidn allocates the result on success and leaves it to the caller to free, which is
        // possible here because fromUtf8 has already copied it.
        std::free(out);
        return outcome;
    }
    case STRINGPREP_CONTAINS_UNASSIGNED:
        return {{}, kUnassigned};
    case STRINGPREP_CONTAINS_PROHIBITED:
    // libidn reports violations of the bidi rules with codes of their own, but the library under
    // test gives them the same message as a prohibited character.
    case STRINGPREP_BIDI_BOTH_L_AND_RAL:
    case STRINGPREP_BIDI_LEADTRAIL_NOT_RAL:
    case STRINGPREP_BIDI_CONTAINS_PROHIBITED:
        return {{}, kProhibited};
    default:
        // This text equals neither of the two known messages, so an unexpected libidn failure
        // shows up as a mismatch with its code instead of passing as a refusal.
        return {{}, QStringLiteral("libidn failed: %1").arg(rc)};
    }
}

// Looks a table up by its key. An unknown key is a mistake in the test itself, so it aborts the
// run; qFatal does not return, which is why no return follows.
const stringprep::NamedTable &tableNamed(std::string_view key)
{
    for (const auto &t : stringprep::tables()) {
        if (t.key == key)
            return t;
    }
    qFatal("no table %s", std::string(key).c_str());
}

// Seeded texts that mix what each step of the profiles reacts to.
class TextGenerator {
public:
    explicit TextGenerator(unsigned seed) : random_(seed) {}

    // Out of ten draws, five give a text without deliberately refused characters, two a
    // right-to-left text and three a text with one or two characters that are likely to be
    // refused.
    QString next()
    {
        const int mode = pick(10);
        if (mode < 5)
            return mixed(0);
        if (mode < 7)
            return bidi();
        return mixed(1 + pick(2));
    }

private:
    // Gives 0 to n - 1 with both ends included, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // Takes C arrays and containers alike through std::size and returns a copy of the element. The
    // list must not be empty.
    template <typename List> auto oneOf(const List &list) { return list[pick(int(std::size(list)))]; }

    // A code point of a table, avoiding the two that a UTF-8 C string cannot carry.
    char32_t fromTable(std::string_view key)
    {
        // The entry is drawn first and the code point within it second, so a line with a single
        // character is as likely as one that spans thousands.
        const auto entries = tableNamed(key).entries;
        // The loop ends only if the table holds a usable code point. On a table of nothing but
        // surrogates it would run forever.
        for (;;) {
            const auto &e = entries[pick(int(entries.size()))];
            const char32_t cp = std::uniform_int_distribution<char32_t>(e.low, e.high)(random_);
            if (cp != 0 && (cp < 0xD800 || cp > 0xDFFF))
                return cp;
        }
    }

    char32_t anyCodePoint()
    {
        for (;;) {
            // Seven in ten draws stay in the basic plane, from 1 so that NUL cannot occur. A
            // uniform draw over the whole range would land there about once in 17, since there are
            // 17 planes.
            const char32_t cp = pick(10) < 7 ? std::uniform_int_distribution<char32_t>(1, 0xFFFF)(random_)
                                             : std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(random_);
            if (cp < 0xD800 || cp > 0xDFFF)
                return cp;
        }
    }

    // Gives characters that the mapping, folding and normalising steps work on. Plain ASCII takes
    // three of the eight cases and each other group one, so most texts mix several kinds.
    char32_t benign()
    {
        static const char32_t ascii[] = {'a', 'b', 'z', 'J', 'Q', 'Z', '0', '9', '-', '.', '_', '!', '~'};
        // Compatibility characters, decomposable letters and combining sequences for NFKC.
        static const char32_t compat[] = {0x00AA, 0x00B2, 0x00BD, 0x00C5,  0x00E9, 0x0301, 0x0308, 0x0323, 0x1E9B,
                                          0x2126, 0x212A, 0x212B, 0x2160,  0x2168, 0x2460, 0x3099, 0x304B, 0x1100,
                                          0x1161, 0x11A8, 0xAC00, 0xFB01,  0xFF21, 0xFF41, 0x3392, 0x210C, 0x01C4,
                                          0x01C5, 0x00DF, 0x0130, 0x03A3,  0x03C2, 0x0390, 0x0149, 0x0587, 0xFDFA,
                                          0x0958, 0x0F77, 0x1FBF, 0x2F868, 0xF951};
        // Supplementary characters that are assigned and allowed.
        static const char32_t supplementary[] = {0x10400, 0x10425, 0x10428, 0x1D400, 0x1D7BB, 0x1D11E,
                                                 0x20000, 0x2A6D6, 0x2F800, 0x2FA1D, 0x1D7CE};
        switch (pick(8)) {
        case 0:
        case 1:
        case 2:
            return oneOf(ascii);
        case 3:
            return fromTable("rfc3454-B_2");
        case 4:
            // Characters from B.1 are mapped to nothing, so a short text made of them can prepare
            // to an empty one.
            return fromTable("rfc3454-B_1");
        case 5:
            return oneOf(compat);
        case 6:
            return oneOf(supplementary);
        default:
            return fromTable("rfc3454-D_2");
        }
    }

    // Refusal is likely, not certain: the ASCII space from C.1.1 is refused by nodeprep but
    // allowed by resourceprep, and the last case may hit an ordinary assigned letter.
    char32_t failing()
    {
        // Table C.5 is left out on purpose: it lists the surrogates, which fromTable() rejects, so
        // drawing from it would never end.
        static const std::string_view prohibitions[] = {
            "rfc3454-C_1_1", "rfc3454-C_1_2", "rfc3454-C_2_1", "rfc3454-C_2_2", "rfc3454-C_3",      "rfc3454-C_4",
            "rfc3454-C_6",   "rfc3454-C_7",   "rfc3454-C_8",   "rfc3454-C_9",   "nodeprep-prohibit"};
        switch (pick(3)) {
        case 0:
            return fromTable(oneOf(prohibitions));
        case 1:
            // A.1 lists the code points unassigned in Unicode 3.2, the version stringprep is tied
            // to.
            return fromTable("rfc3454-A_1");
        default:
            return anyCodePoint();
        }
    }

    // Benign characters with `spice` characters that some profile refuses mixed in.
    QString mixed(int spice)
    {
        // The text is built as UTF-32 so that an insertion cannot fall between the two halves of a
        // surrogate pair.
        std::u32string cps;
        // The length runs from 0 to 8, so empty texts occur too.
        const int length = pick(9);
        for (int i = 0; i < length; ++i)
            cps += benign();
        for (int i = 0; i < spice; ++i)
            cps.insert(cps.begin() + pick(int(cps.size()) + 1), failing());
        return QString::fromUcs4(cps.data(), cps.size());
    }

    // Right-to-left texts: RandALCat letters with digits and marks (neither R nor L) between
    // them, sometimes an LCat letter or a neutral at either end.
    QString bidi()
    {
        static const char32_t neutral[] = {'1', '7', '-', 0x0660, 0x064B, 0x0651, 0x05B0};
        std::u32string cps;
        const int length = 1 + pick(7);
        for (int i = 0; i < length; ++i)
            cps += pick(3) == 0 ? oneOf(neutral) : fromTable("rfc3454-D_1");
        if (pick(3) == 0)
            cps.insert(cps.begin() + pick(int(cps.size()) + 1), pick(2) ? U'x' : fromTable("rfc3454-D_2"));
        if (pick(4) == 0)
            cps.insert(pick(2) ? cps.begin() : cps.end(), oneOf(neutral));
        return QString::fromUcs4(cps.data(), cps.size());
    }

    // Single source of randomness for the generator, so each draw shifts the ones after it. Adding
    // or reordering a draw changes the texts that follow.
    std::mt19937 random_;
};

// Used as row names as well as arguments; the library compares these names with case, as the last
// test shows.
const QStringList kAllProfiles = {QStringLiteral("nodeprep"), QStringLiteral("resourceprep"),
                                  QStringLiteral("nameprep"), QStringLiteral("saslprep")};

} // namespace

// Qt Test calls the slot with the _data suffix before its namesake and then runs the namesake once
// for each row; slots without such a partner run once.
class TestStringprep : public QObject {
    Q_OBJECT
private slots:
    void tablesAreSortedAndDisjoint();
    void tablesMatchRfc3454_data();
    void tablesMatchRfc3454();
    void prepares_data();
    void prepares();
    void nodeprepRefusesItsEightExtraCharacters();
    void agreesWithLibidn_data();
    void agreesWithLibidn();
    void asciiTableAgreesWithTheSteps_data();
    void asciiTableAgreesWithTheSteps();
    void generatedAsciiTablesAreWhatTheStepsGive_data();
    void generatedAsciiTablesAreWhatTheStepsGive();
    void facadeUsesTheNamedProfiles();
    void failureIsPlainAndUnknownProfileRefused();
};

void TestStringprep::tablesAreSortedAndDisjoint()
{
    // The order is part of the check: a table added, dropped or moved has to be changed here as
    // well.
    const QStringList expectedKeys = {
        "rfc3454-A_1",   "rfc3454-B_1",   "rfc3454-B_2", "rfc3454-B_3", "rfc3454-C_1_1", "rfc3454-C_1_2",
        "rfc3454-C_2_1", "rfc3454-C_2_2", "rfc3454-C_3", "rfc3454-C_4", "rfc3454-C_5",   "rfc3454-C_6",
        "rfc3454-C_7",   "rfc3454-C_8",   "rfc3454-C_9", "rfc3454-D_1", "rfc3454-D_2",   "nodeprep-prohibit"};
    QStringList keys;
    for (const auto &t : stringprep::tables()) {
        keys << QString::fromLatin1(t.key.data(), qsizetype(t.key.size()));
        QVERIFY(!t.entries.empty());
        for (std::size_t i = 0; i < t.entries.size(); ++i) {
            const auto &e = t.entries[i];
            QVERIFY2(e.low <= e.high && e.high <= 0x10FFFF, t.key.data());
            // Each range has to start above the end of the one before. An entry ending at 005A
            // followed by one starting at 005A would fail, so a code point matches at most one
            // entry of a table.
            if (i > 0)
                QVERIFY2(t.entries[i - 1].high < e.low, t.key.data());
        }
    }
    QCOMPARE(keys, expectedKeys);
}

void TestStringprep::tablesMatchRfc3454_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<const void *>("reference");
    // libidn is asked for the RFC's appendices here; nodeprep-prohibit is not one of them and
    // therefore has no row. Its characters are tested in nodeprepRefusesItsEightExtraCharacters().
    const std::pair<const char *, const Stringprep_table_element *> rows[] = {
        {"rfc3454-A_1", stringprep_rfc3454_A_1},     {"rfc3454-B_1", stringprep_rfc3454_B_1},
        {"rfc3454-B_2", stringprep_rfc3454_B_2},     {"rfc3454-B_3", stringprep_rfc3454_B_3},
        {"rfc3454-C_1_1", stringprep_rfc3454_C_1_1}, {"rfc3454-C_1_2", stringprep_rfc3454_C_1_2},
        {"rfc3454-C_2_1", stringprep_rfc3454_C_2_1}, {"rfc3454-C_2_2", stringprep_rfc3454_C_2_2},
        {"rfc3454-C_3", stringprep_rfc3454_C_3},     {"rfc3454-C_4", stringprep_rfc3454_C_4},
        {"rfc3454-C_5", stringprep_rfc3454_C_5},     {"rfc3454-C_6", stringprep_rfc3454_C_6},
        {"rfc3454-C_7", stringprep_rfc3454_C_7},     {"rfc3454-C_8", stringprep_rfc3454_C_8},
        {"rfc3454-C_9", stringprep_rfc3454_C_9},     {"rfc3454-D_1", stringprep_rfc3454_D_1},
        {"rfc3454-D_2", stringprep_rfc3454_D_2},
    };
    for (const auto &[key, table] : rows)
        QTest::newRow(key) << QString::fromLatin1(key) << static_cast<const void *>(table);
}

// Every appendix line, its range and its mapping, as libidn carries it.
void TestStringprep::tablesMatchRfc3454()
{
    QFETCH(QString, key);
    QFETCH(const void *, reference);
    const auto ours = tableNamed(key.toStdString()).entries;
    std::size_t i = 0;
    // libidn closes a table with an element whose start and end are both 0. Both have to be
    // tested, because C.2.1 begins with the range 0000 to 001F, whose start alone is 0.
    for (auto *r = static_cast<const Stringprep_table_element *>(reference); r->start || r->end; ++r, ++i) {
        // Has to come before the entry is used, as the index would otherwise run past the end of
        // the shorter table.
        QVERIFY2(i < ours.size(), "table shorter than the appendix");
        // libidn leaves end at 0 for a single character, while the library stores low and high as
        // equal.
        const char32_t high = r->end ? r->end : r->start;
        std::u32string mapping;
        // The mapping array is padded with zeros, so the first 0 ends it; a full array ends with
        // its last element.
        for (uint32_t cp : r->map) {
            if (!cp)
                break;
            mapping += char32_t(cp);
        }
        // saslprep maps through C.1.2, so its lines carry SPACE; libidn keeps a separate table for that.
        const QString expectedReplacement = key == QLatin1String("rfc3454-C_1_2")
                                                ? QStringLiteral(" ")
                                                : QString::fromUcs4(mapping.data(), mapping.size());
        // The library keeps replacements as UTF-16 and libidn as UTF-32. Turning both into a
        // QString makes a mapping beyond the basic plane, such as U+10400 to U+10428, comparable.
        const QString replacement = QString::fromUtf16(ours[i].replacement.data(), ours[i].replacement.size());
        const QByteArray where = QStringLiteral("line %1 (U+%2)").arg(i).arg(r->start, 4, 16).toUtf8();
        QVERIFY2(ours[i].low == r->start && ours[i].high == high, where.constData());
        QVERIFY2(replacement == expectedReplacement, where.constData());
    }
    // The loop stops at the end of libidn's table, so surplus entries on the library's side show
    // up only here.
    QCOMPARE(ours.size(), i);
}

// An empty error column means the output is expected; otherwise the error is expected and the
// output column is ignored.
void TestStringprep::prepares_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");

    for (const QString &profile : kAllProfiles)
        QTest::addRow("%s: empty text stays empty", qPrintable(profile)) << profile << ""
                                                                         << ""
                                                                         << "";

    QTest::newRow("nodeprep folds case") << "nodeprep"
                                         << "Juliet"
                                         << "juliet"
                                         << "";
    QTest::newRow("resourceprep keeps case") << "resourceprep"
                                             << "Juliet"
                                             << "Juliet"
                                             << "";
    QTest::newRow("saslprep keeps case") << "saslprep"
                                         << "USER"
                                         << "USER"
                                         << "";
    QTest::newRow("nodeprep sharp s to ss") << "nodeprep" << text({0x00DF}) << "ss"
                                            << "";
    // U+01C4 folds to the single character U+01C6, which NFKC then splits into d and U+017E.
    // Without the normalising step after folding the result would stay one character.
    QTest::newRow("nodeprep DZ caron folds, then NFKC splits it")
        << "nodeprep" << text({0x01C4}) << text({'d', 0x017E}) << "";
    // The fold gives i followed by the combining dot U+0307. No composed character exists for that
    // pair, so NFKC leaves both.
    QTest::newRow("nodeprep dotted capital I") << "nodeprep" << text({0x0130}) << text({'i', 0x0307}) << "";
    QTest::newRow("nodeprep folds final sigma") << "nodeprep" << text({0x03A3, 0x03C2}) << text({0x03C3, 0x03C3}) << "";
    QTest::newRow("nodeprep telephone sign") << "nodeprep" << text({0x2121}) << "tel"
                                             << "";
    QTest::newRow("nodeprep soft hyphen alone prepares to empty") << "nodeprep" << text({0x00AD}) << ""
                                                                  << "";
    QTest::newRow("nodeprep space prohibited") << "nodeprep"
                                               << "a b"
                                               << "" << kProhibited;
    QTest::newRow("resourceprep space allowed") << "resourceprep"
                                                << "a b"
                                                << "a b"
                                                << "";
    QTest::newRow("saslprep space allowed") << "saslprep"
                                            << "a b"
                                            << "a b"
                                            << "";
    QTest::newRow("nameprep fullwidth letter folds") << "nameprep" << text({0xFF21, 0xFF42}) << "ab"
                                                     << "";
    QTest::newRow("resourceprep composes") << "resourceprep" << text({'e', 0x0301}) << text({0x00E9}) << "";
    // U+1100 and U+1161 compose to U+AC00, which then takes U+11A8 to become U+AC01. Stopping
    // after the first pair would leave two characters.
    QTest::newRow("resourceprep Hangul jamo compose")
        << "resourceprep" << text({0x1100, 0x1161, 0x11A8}) << text({0xAC01}) << "";

    // RFC 4013's examples and the order of its first two mappings.
    QTest::newRow("saslprep soft hyphen removed") << "saslprep" << text({'I', 0x00AD, 'X'}) << "IX"
                                                  << "";
    QTest::newRow("saslprep no-break space becomes space") << "saslprep" << text({'a', 0x00A0, 'b'}) << "a b"
                                                           << "";
    QTest::newRow("saslprep zero width space removed, not spaced") << "saslprep" << text({'a', 0x200B, 'b'}) << "ab"
                                                                   << "";
    QTest::newRow("saslprep ideographic space") << "saslprep" << text({'a', 0x3000, 'b'}) << "a b"
                                                << "";
    QTest::newRow("saslprep feminine ordinal") << "saslprep" << text({0x00AA}) << "a"
                                               << "";
    // NFKC turns the numeral into the letters IX, and they stay upper case because saslprep does
    // not fold.
    QTest::newRow("saslprep roman numeral nine") << "saslprep" << text({0x2168}) << "IX"
                                                 << "";
    QTest::newRow("saslprep bell prohibited") << "saslprep" << text({0x0007}) << "" << kProhibited;
    QTest::newRow("saslprep RandAL then digit") << "saslprep" << text({0x0627, '1'}) << "" << kProhibited;

    // The next two rows form a pair: the same bell character passes nameprep unchanged and is
    // refused by resourceprep.
    QTest::newRow("nameprep allows ASCII controls") << "nameprep" << text({'a', 0x0007}) << text({'a', 0x0007}) << "";
    QTest::newRow("resourceprep refuses ASCII controls") << "resourceprep" << text({'a', 0x0007}) << "" << kProhibited;
    QTest::newRow("nodeprep NUL prohibited") << "nodeprep" << text({'a', 0x0000}) << "" << kProhibited;

    for (const QString &profile : kAllProfiles)
        QTest::addRow("%s: U+0221 unassigned", qPrintable(profile))
            << profile << text({'a', 0x0221}) << "" << kUnassigned;
    // The unassigned character stands first in the text, yet the prohibited one decides the
    // message. The order of the checks counts, not the position.
    QTest::newRow("prohibited wins over unassigned") << "resourceprep" << text({0x0221, 0x0007}) << "" << kProhibited;
    QTest::newRow("nodeprep: space prohibited before unassigned")
        << "nodeprep" << text({0x0221, ' '}) << "" << kProhibited;

    QTest::newRow("nodeprep math bold A") << "nodeprep" << text({0x1D400}) << "a"
                                          << "";
    // This character needs two UTF-16 units, so folding it works only if the pair is read as one
    // code point.
    QTest::newRow("nodeprep Deseret folds") << "nodeprep" << text({0x10400}) << text({0x10428}) << "";
    QTest::newRow("resourceprep CJK extension B kept") << "resourceprep" << text({0x20000}) << text({0x20000}) << "";
    // Newer Unicode versions define this character, but it must be refused, since what counts as
    // assigned is fixed at Unicode 3.2.
    QTest::newRow("resourceprep emoji unassigned in 3.2") << "resourceprep" << text({0x1F600}) << "" << kUnassigned;
    QTest::newRow("resourceprep plane 15 private use") << "resourceprep" << text({0xF0000}) << "" << kProhibited;
    // The decomposition of this character was later corrected to U+36FC. A normaliser with current
    // Unicode data would give that value, so this row shows whether the 3.2 data is in use.
    QTest::newRow("nodeprep Unicode 3.2 decomposition of U+2F868")
        << "nodeprep" << text({0x2F868}) << text({0x2136A}) << "";

    // Unpaired surrogates are covered by these rows alone: TextGenerator avoids them because they
    // cannot be passed to libidn as UTF-8.
    QTest::newRow("unpaired high surrogate") << "resourceprep" << text({'a', 0xD800, 'b'}) << "" << kProhibited;
    QTest::newRow("unpaired low surrogate") << "nodeprep" << text({0xDC00}) << "" << kProhibited;
    // Both halves are present, but the low one comes first, so they form no pair and each counts
    // as an unpaired surrogate.
    QTest::newRow("surrogates in reverse order") << "saslprep" << text({0xDC00, 0xD800}) << "" << kProhibited;

    QTest::newRow("bidi: right-to-left only")
        << "resourceprep" << text({0x05D0, 0x05D1}) << text({0x05D0, 0x05D1}) << "";
    // A digit is neither RandALCat nor LCat, so it may stand between right-to-left letters, though
    // not at either end as two rows further down show.
    QTest::newRow("bidi: digits inside right-to-left")
        << "nodeprep" << text({0x05D0, '1', 0x05D1}) << text({0x05D0, '1', 0x05D1}) << "";
    QTest::newRow("bidi: right-to-left mixed with left-to-right")
        << "resourceprep" << text({0x05D0, 'a', 0x05D1}) << "" << kProhibited;
    QTest::newRow("bidi: starts with a digit") << "nodeprep" << text({'1', 0x05D0}) << "" << kProhibited;
    QTest::newRow("bidi: ends with a digit") << "nameprep" << text({0x0627, '1'}) << "" << kProhibited;
    QTest::newRow("bidi: left-to-right mark prohibited") << "resourceprep" << text({'a', 0x200E}) << "" << kProhibited;
    // The begin-and-end rule applies only once a RandALCat letter is present, so digits without
    // one pass.
    QTest::newRow("bidi: digits alone are fine") << "nodeprep"
                                                 << "123"
                                                 << "123"
                                                 << "";
}

void TestStringprep::prepares()
{
    QFETCH(QString, profile);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, error);

    const Outcome got = ours(profile, input);
    const Outcome expected{error.isEmpty() ? output : QString(), error};
    // Comparing the printable form makes a failure show code units instead of characters that may
    // be invisible.
    QCOMPARE(got.toString(), expected.toString());
}

void TestStringprep::nodeprepRefusesItsEightExtraCharacters()
{
    for (QChar c : QStringLiteral("\"&'/:<>@")) {
        const QString input = QStringLiteral("a") + c + QStringLiteral("b");
        QCOMPARE(ours(QStringLiteral("nodeprep"), input).error, kProhibited);
        // resourceprep returns the same text unchanged, which shows that the refusal belongs to
        // nodeprep and not to the steps the two share.
        QCOMPARE(ours(QStringLiteral("resourceprep"), input).text, input);
    }
}

void TestStringprep::agreesWithLibidn_data()
{
    QTest::addColumn<QString>("profile");
    for (const QString &profile : kAllProfiles)
        QTest::newRow(qPrintable(profile)) << profile;
}

// The same seeded texts under each profile; every disagreement is listed.
void TestStringprep::agreesWithLibidn()
{
    QFETCH(QString, profile);
    // Seeded anew for each row, so all four profiles are tested with the same 500 texts.
    TextGenerator generator(20240611);
    QStringList mismatches;
    int successes = 0;
    for (int i = 0; i < 500; ++i) {
        const QString input = generator.next();
        const Outcome got = ours(profile, input);
        const Outcome expected = reference(profile, input);
        successes += expected.error.isEmpty();
        // Mismatches are gathered rather than ending the test at the first, because a pattern
        // across several texts points to the step at fault. The message shows up to 15 of them.
        if (!(got == expected))
            mismatches
                << QStringLiteral("%1: ours %2, libidn %3").arg(describe(input), got.toString(), expected.toString());
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.mid(0, 15).join(QLatin1Char('\n'))));
    // The mix has to exercise both outcomes to mean anything.
    QVERIFY2(successes > 100 && successes < 450, qPrintable(QString::number(successes)));
}

void TestStringprep::asciiTableAgreesWithTheSteps_data()
{
    QTest::addColumn<QString>("profile");
    for (const QString &profile : kAllProfiles)
        QTest::newRow(qPrintable(profile)) << profile;
}

// Plain ASCII takes a table of its own; the RFC's steps must give exactly the same outcome for
// every ASCII character alone, every pair, and seeded longer texts (letters of both cases mixed
// with every other ASCII character).
void TestStringprep::asciiTableAgreesWithTheSteps()
{
    QFETCH(QString, profile);
    // Same wrapping as ours(), but through stringprepGeneral, which runs the steps without the
    // ASCII table.
    auto general = [&](const QString &input) -> Outcome {
        try {
            return {StringPreparation::stringprepGeneral(profile, input), {}};
        } catch (const StringprepException &e) {
            return {{}, QString::fromUtf8(e.what())};
        }
    };
    QList<QString> inputs;
    // Each a adds itself and 128 pairs, so this loop yields 128 * 129 = 16512 texts. The last loop
    // of this test relies on that number and on these texts coming first.
    for (char16_t a = 0; a < 128; ++a) {
        inputs << QString(QChar(a));
        for (char16_t b = 0; b < 128; ++b)
            inputs << QString(QChar(a)) + QChar(b);
    }
    std::mt19937 random(20250101);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const QString letters = QStringLiteral("abcxyzABCXYZ0189-._");
    for (int i = 0; i < 3000; ++i) {
        QString input;
        const int length = pick(24);
        // One character in eight is drawn from the whole ASCII range and the rest from the
        // harmless set, so longer texts have a chance of being accepted as well as refused.
        // Lengths run from 0 to 23.
        for (int j = 0; j < length; ++j)
            input += pick(8) == 0 ? QChar(char16_t(pick(128))) : letters.at(pick(int(letters.size())));
        inputs << input;
    }
    QStringList mismatches;
    int successes = 0;
    for (const QString &input : inputs) {
        const Outcome fast = ours(profile, input);
        const Outcome steps = general(input);
        successes += steps.error.isEmpty();
        if (!(fast == steps))
            mismatches
                << QStringLiteral("%1: table %2, steps %3").arg(describe(input), fast.toString(), steps.toString());
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.mid(0, 15).join(QLatin1Char('\n'))));
    // Both outcomes have to be exercised; nameprep alone refuses no ASCII character.
    QVERIFY2(successes > 1000, qPrintable(QString::number(successes)));
    // nameprep is exempt because it accepts all these texts, so its successes equal the number of
    // inputs.
    QVERIFY2(profile == u"nameprep" || successes < inputs.size() - 1000, qPrintable(QString::number(successes)));
    // And both agree with libidn on the seeded texts (NUL cannot pass through its C strings).
    for (qsizetype i = 128 * 129; i < inputs.size(); ++i) {
        if (!inputs[i].contains(QChar(0)))
            QCOMPARE(ours(profile, inputs[i]).toString(), reference(profile, inputs[i]).toString());
    }
}

void TestStringprep::generatedAsciiTablesAreWhatTheStepsGive_data()
{
    QTest::addColumn<int>("id");
    // The order has to follow the numbering of ProfileId, which differs from that of kAllProfiles.
    // The test compares each name with the profile stored under that id.
    const QStringList order = {QStringLiteral("saslprep"), QStringLiteral("nodeprep"), QStringLiteral("nameprep"),
                               QStringLiteral("resourceprep")};
    QCOMPARE(int(stringprep::asciiFastPaths().size()), stringprep::kProfileCount);
    for (int id = 0; id < stringprep::kProfileCount; ++id)
        QTest::newRow(qPrintable(order[id])) << id;
}

// The fast-path tables are generated with the RFC tables; here the profile's own steps derive
// them again, one ASCII character alone at a time, as the library once did at its first use.
void TestStringprep::generatedAsciiTablesAreWhatTheStepsGive()
{
    QFETCH(int, id);
    const stringprep::AsciiFastPath &generated = stringprep::asciiFastPath(stringprep::ProfileId(id));
    const QString profile = QString::fromLatin1(generated.profile.data(), qsizetype(generated.profile.size()));
    // Ties the numeric id to the intended profile. If the ids were renumbered, this would fail
    // before the table contents are compared.
    QCOMPARE(profile, QString::fromLatin1(QTest::currentDataTag()));

    // Holds one value for each ASCII character: the character it prepares to, or a marker for
    // refused, unassigned or left to the general steps.
    std::array<std::int8_t, 128> derived;
    for (char16_t c = 0; c < 128; ++c) {
        try {
            const QString prepared = StringPreparation::stringprepGeneral(profile, QString(QChar(c)));
            // The table can express just a one-to-one result. Under nodeprep J gives j, stored as
            // 106; a result that is empty, longer or outside ASCII would get the general marker.
            const bool oneAscii = prepared.size() == 1 && prepared.front().unicode() < 0x80;
            derived[c] = oneAscii ? std::int8_t(prepared.front().unicode()) : stringprep::kAsciiGeneral;
        } catch (const StringprepException &e) {
            // Both refusals arrive as the same exception type, so the message has to tell them
            // apart.
            derived[c] = QString::fromUtf8(e.what()) == kUnassigned ? stringprep::kAsciiUnassigned
                                                                    : stringprep::kAsciiProhibited;
        }
    }
    // No ASCII character is RandALCat, which the per-character table relies on.
    for (const auto &entry : stringprep::table(stringprep::TableId::D_1).entries)
        QVERIFY(entry.low >= 0x80);
    for (int c = 0; c < 128; ++c)
        QVERIFY2(generated.result[c] == derived[c], qPrintable(QStringLiteral("U+%1: generated %2, steps %3")
                                                                   .arg(c, 4, 16, QLatin1Char('0'))
                                                                   .arg(generated.result[c])
                                                                   .arg(derived[c])));
}

void TestStringprep::facadeUsesTheNamedProfiles()
{
    // The characters touch several steps: the no-break space becomes a space, the soft hyphen
    // vanishes and the numeral becomes IX, while the sharp s stays under both resourceprep and
    // saslprep.
    const QString input = text({'J', 0x00DF, ' ', 0x00A0, 0x00AD, 0x2168});
    const StringPreparationProfiles profiles;
    QCOMPARE(ours(QStringLiteral("resourceprep"), input).text, profiles.resourcePrep(input));
    QCOMPARE(ours(QStringLiteral("saslprep"), input).text, profiles.saslPrep(input));
    QCOMPARE(profiles.nodePrep(QStringLiteral("Juliet")), QStringLiteral("juliet"));
    // The same text must fail here, because nodeprep prohibits the space in it.
    QVERIFY_THROWS_EXCEPTION(StringprepException, profiles.nodePrep(input));
}

void TestStringprep::failureIsPlainAndUnknownProfileRefused()
{
    try {
        StringPreparation::stringprep(QStringLiteral("nodeprep"), QStringLiteral("a@b"));
        // Reached only when nothing was thrown. QFAIL records the failure and returns from the
        // function, so the handler below does not see it.
        QFAIL("no failure");
    } catch (const std::exception &e) {
        // Caught as std::exception so that the actual type can be examined. A refusal is not a
        // SorvoException, so a handler for that type alone would let it through.
        QVERIFY(dynamic_cast<const StringprepException *>(&e));
        QVERIFY(!dynamic_cast<const SorvoException *>(&e));
        QCOMPARE(QString::fromUtf8(e.what()), kProhibited);
    }
    // The capital N, which is how libidn spells the name, makes the profile unknown. That is
    // reported as an invalid argument and not as a refusal of the text.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             StringPreparation::stringprep(QStringLiteral("Nodeprep"), QStringLiteral("a")));
}

// The tests are plain function calls that need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestStringprep)
#include "test_stringprep.moc"
