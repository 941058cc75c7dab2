#include "sorvo/stringprep/string_preparation.h"

#include "sorvo/stringprep/stringprep_tables.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

namespace sorvo {

namespace {

using stringprep::TableEntry;
using stringprep::TableId;

// Step kinds of the profiles: "map", "prohibit", "unassigned", "nfkc", "bidi",
// "bidi-prohibit", "bidi-ral", "bidi-l".
enum class StepKind { Map, Prohibit, Unassigned, Nfkc, Bidi, BidiProhibit, BidiRal, BidiL };

struct Step {
    StepKind kind;
    TableId table = TableId::A_1; // read only by the kinds that name a table
};

struct Profile {
    std::string_view name;
    std::span<const Step> steps;
    stringprep::ProfileId id;
};

using K = StepKind;
using T = TableId;

// RFC 3920 appendix A.
constexpr Step kNodeprep[] = {
    {K::Map, T::B_1},
    {K::Map, T::B_2},
    {K::Nfkc},
    {K::Prohibit, T::C_1_1},
    {K::Prohibit, T::C_1_2},
    {K::Prohibit, T::C_2_1},
    {K::Prohibit, T::C_2_2},
    {K::Prohibit, T::C_3},
    {K::Prohibit, T::C_4},
    {K::Prohibit, T::C_5},
    {K::Prohibit, T::C_6},
    {K::Prohibit, T::C_7},
    {K::Prohibit, T::C_8},
    {K::Prohibit, T::C_9},
    {K::Prohibit, T::NodeprepProhibit},
    {K::Bidi},
    {K::BidiProhibit, T::C_8},
    {K::BidiRal, T::D_1},
    {K::BidiL, T::D_2},
    {K::Unassigned, T::A_1},
};

// RFC 3920 appendix B.
constexpr Step kResourceprep[] = {
    {K::Map, T::B_1},
    {K::Nfkc},
    {K::Prohibit, T::C_1_2},
    {K::Prohibit, T::C_2_1},
    {K::Prohibit, T::C_2_2},
    {K::Prohibit, T::C_3},
    {K::Prohibit, T::C_4},
    {K::Prohibit, T::C_5},
    {K::Prohibit, T::C_6},
    {K::Prohibit, T::C_7},
    {K::Prohibit, T::C_8},
    {K::Prohibit, T::C_9},
    {K::Bidi},
    {K::BidiProhibit, T::C_8},
    {K::BidiRal, T::D_1},
    {K::BidiL, T::D_2},
    {K::Unassigned, T::A_1},
};

// RFC 4013: non-ASCII spaces become SPACE before the C.1.2 prohibition, which thus never fires.
constexpr Step kSaslprep[] = {
    {K::Map, T::B_1},
    {K::Map, T::C_1_2},
    {K::Nfkc},
    {K::Prohibit, T::C_1_2},
    {K::Prohibit, T::C_2_1},
    {K::Prohibit, T::C_2_2},
    {K::Prohibit, T::C_3},
    {K::Prohibit, T::C_4},
    {K::Prohibit, T::C_5},
    {K::Prohibit, T::C_6},
    {K::Prohibit, T::C_7},
    {K::Prohibit, T::C_8},
    {K::Prohibit, T::C_9},
    {K::Bidi},
    {K::Unassigned, T::A_1},
};

// RFC 3491.
constexpr Step kNameprep[] = {
    {K::Map, T::B_1},
    {K::Map, T::B_2},
    {K::Nfkc},
    {K::Prohibit, T::C_1_2},
    {K::Prohibit, T::C_2_2},
    {K::Prohibit, T::C_3},
    {K::Prohibit, T::C_4},
    {K::Prohibit, T::C_5},
    {K::Prohibit, T::C_6},
    {K::Prohibit, T::C_7},
    {K::Prohibit, T::C_8},
    {K::Prohibit, T::C_9},
    {K::Bidi},
    {K::BidiProhibit, T::C_8},
    {K::BidiRal, T::D_1},
    {K::BidiL, T::D_2},
    {K::Unassigned, T::A_1},
};

constexpr Profile kProfiles[] = {
    {"saslprep", kSaslprep, stringprep::ProfileId::Saslprep},
    {"nodeprep", kNodeprep, stringprep::ProfileId::Nodeprep},
    {"nameprep", kNameprep, stringprep::ProfileId::Nameprep},
    {"resourceprep", kResourceprep, stringprep::ProfileId::Resourceprep},
};

const Profile &profileNamed(const QString &name)
{
    for (const Profile &profile : kProfiles) {
        if (name == QLatin1String(profile.name.data(), qsizetype(profile.name.size())))
            return profile;
    }
    throw std::invalid_argument("unknown stringprep profile: " + name.toStdString());
}

const Profile &kNodeprepProfile = kProfiles[1];
const Profile &kResourceprepProfile = kProfiles[3];
const Profile &kSaslprepProfile = kProfiles[0];

const char *const kProhibitedMessage = "stringprep contains prohibited";
const char *const kUnassignedMessage = "stringprep contains unassigned";

// The engine works on code points: a surrogate pair is one character, an unpaired
// surrogate a character of its own (which table C.5 then prohibits).
struct CodePoint {
    char32_t value;
    qsizetype units;
};

CodePoint codePointAt(const QChar *p, const QChar *end)
{
    const char16_t unit = p->unicode();
    if (QChar::isHighSurrogate(unit) && p + 1 < end && p[1].isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, p[1].unicode()), 2};
    return {unit, 1};
}

CodePoint lastCodePoint(const QString &text)
{
    const QChar *begin = text.constData();
    const QChar *last = begin + text.size() - 1;
    if (last > begin && last->isLowSurrogate() && last[-1].isHighSurrogate())
        return {QChar::surrogateToUcs4(last[-1], *last), 2};
    return {last->unicode(), 1};
}

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// Binary search over the sorted, disjoint entries.
const TableEntry *findRule(std::span<const TableEntry> table, char32_t c)
{
    // Most tables start above ASCII, where most characters of real names are.
    if (table.empty() || c < table.front().low || c > table.back().high)
        return nullptr;
    std::size_t lo = 0;
    std::size_t hi = table.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const TableEntry &e = table[mid];
        if (c < e.low)
            hi = mid;
        else if (c <= e.high)
            return &e;
        else
            lo = mid + 1;
    }
    return nullptr;
}

std::span<const TableEntry> entriesOf(TableId id)
{
    return stringprep::table(id).entries;
}

bool someRule(std::span<const TableEntry> table, const QString &text)
{
    const QChar *end = text.constData() + text.size();
    for (const QChar *p = text.constData(); p < end;) {
        const CodePoint cp = codePointAt(p, end);
        if (findRule(table, cp.value))
            return true;
        p += cp.units;
    }
    return false;
}

// Replaces in place, and only when the table names a character of the text: most texts hold
// none, and those are left alone without a copy.
void substituteString(std::span<const TableEntry> table, QString &text)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    QString result;
    bool changed = false;
    const QChar *copied = begin; // start of the units not yet moved to result
    for (const QChar *p = begin; p < end;) {
        const CodePoint cp = codePointAt(p, end);
        if (const TableEntry *rule = findRule(table, cp.value)) {
            if (!changed)
                result.reserve(text.size() + 8);
            changed = true;
            result.append(copied, p - copied);
            result.append(reinterpret_cast<const QChar *>(rule->replacement.data()),
                          qsizetype(rule->replacement.size()));
            copied = p + cp.units;
        }
        p += cp.units;
    }
    if (!changed)
        return;
    result.append(copied, end - copied);
    text = std::move(result);
}

// RFC 3454 section 6: no C.8 character; if any character is RandALCat (D.1), none may be
// LCat (D.2), and the first and the last character must both be RandALCat.
void checkBidi(const QString &text)
{
    if (text.isEmpty())
        return;
    const auto c8 = entriesOf(TableId::C_8);
    const auto randAL = entriesOf(TableId::D_1);
    const auto l = entriesOf(TableId::D_2);
    bool hasRandAL = false;
    bool hasL = false;
    const QChar *end = text.constData() + text.size();
    for (const QChar *p = text.constData(); p < end;) {
        const CodePoint cp = codePointAt(p, end);
        if (findRule(c8, cp.value))
            throw StringprepException(kProhibitedMessage);
        hasRandAL = hasRandAL || findRule(randAL, cp.value);
        hasL = hasL || findRule(l, cp.value);
        p += cp.units;
    }
    if (!hasRandAL)
        return;
    if (hasL)
        throw StringprepException(kProhibitedMessage);
    const QChar *begin = text.constData();
    if (!findRule(randAL, codePointAt(begin, end).value) || !findRule(randAL, lastCodePoint(text).value))
        throw StringprepException(kProhibitedMessage);
}

// One step over the text current at that step.
void applyOperation(const Step &step, QString &text)
{
    switch (step.kind) {
    case StepKind::Map:
        substituteString(entriesOf(step.table), text);
        return;
    case StepKind::Prohibit:
        if (someRule(entriesOf(step.table), text))
            throw StringprepException(kProhibitedMessage);
        return;
    case StepKind::Unassigned:
        if (someRule(entriesOf(step.table), text))
            throw StringprepException(kUnassignedMessage);
        return;
    case StepKind::Nfkc:
        // RFC 3454 section 4: compatibility normalization of Unicode 3.2. ASCII is already normal.
        if (!isAscii(text))
            text = text.normalized(QString::NormalizationForm_KC, QChar::Unicode_3_2);
        return;
    case StepKind::Bidi:
        checkBidi(text);
        return;
    case StepKind::BidiProhibit:
    case StepKind::BidiRal:
    case StepKind::BidiL:
        // These only name the tables of the "bidi" step, which reads C.8, D.1 and D.2 itself
        // (saslprep has the "bidi" step alone).
        return;
    }
}

QString runSteps(const Profile &profile, const QString &text)
{
    QString current = text;
    for (const Step &step : profile.steps)
        applyOperation(step, current);
    return current;
}

using stringprep::kAsciiGeneral;
using stringprep::kAsciiProhibited;
using stringprep::kAsciiUnassigned;

// The prepared text, or nothing when the text is not plain ASCII (or holds a character the
// table leaves to the steps).
std::optional<QString> runAscii(const Profile &profile, const QString &text)
{
    // Generated with the RFC tables (stringprep_tables.cpp); nothing is derived at run time.
    const auto &table = stringprep::asciiFastPath(profile.id).result;
    const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    bool changed = false;
    std::int8_t failure = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c >= 0x80)
            return std::nullopt;
        const std::int8_t to = table[c];
        if (to == kAsciiGeneral)
            return std::nullopt;
        if (to < 0)
            failure = failure == kAsciiProhibited ? failure : to;
        else
            changed = changed || to != std::int8_t(c);
    }
    if (failure != 0)
        throw StringprepException(failure == kAsciiUnassigned ? kUnassignedMessage : kProhibitedMessage);
    if (!changed)
        return text;
    QString prepared(size, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(prepared.data());
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char16_t(table[units[i]]);
    return prepared;
}

QString run(const Profile &profile, const QString &text)
{
    if (std::optional<QString> prepared = runAscii(profile, text))
        return *std::move(prepared);
    return runSteps(profile, text);
}

} // namespace

QString StringPreparation::stringprepGeneral(const QString &profile, const QString &text)
{
    return runSteps(profileNamed(profile), text);
}

QString StringPreparation::stringprep(const QString &profile, const QString &text)
{
    return run(profileNamed(profile), text);
}

QString StringPreparationProfiles::nodePrep(const QString &text) const
{
    return run(kNodeprepProfile, text);
}

QString StringPreparationProfiles::resourcePrep(const QString &text) const
{
    return run(kResourceprepProfile, text);
}

QString StringPreparationProfiles::saslPrep(const QString &text) const
{
    return run(kSaslprepProfile, text);
}

} // namespace sorvo
