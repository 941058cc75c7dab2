/*
 * Serves the presence ids, icon paths and captions, and maps ids, show values and free text to
 * their rows. The sources are kStandardRows and kXStatusLabels; function-local statics turn them
 * into QString tables on the first call, and the public functions scan those tables or hand them
 * out as spans. Text is normalised, compared with the stored captions to find an id, and the id
 * then leads to the row. The tables do not change once built, so returned spans, pointers and
 * references stay valid until static destruction.
 */
#include "varnel/ui/controls/status_assets.h"

#include "varnel/ui/controls/status_l10n.h"
#include "varnel/ui/controls/status_texts.h"

#include <array>
#include <vector>

namespace varnel::ui {

namespace {

struct StandardRow {
    const char *id;
    const char *iconFile;
    const char *xmppShow;
    UiText label;
};

// clang-format off
constexpr std::array<StandardRow, 11> kStandardRows{{
    {"online",     "status_online.png",     "online", kStatusOnline},
    {"free",       "status_free.png",       "chat",   kStatusFree},
    {"away",       "status_away.png",       "away",   kStatusAway},
    {"dnd",        "status_dnd.png",        "dnd",    kStatusDnd},
    {"na",         "status_na.png",         "xa",     kStatusNa},
    {"occupied",   "status_occupied.png",   "dnd",    kStatusOccupied},
    {"lunch",      "status_lunch.png",      "xa",     kStatusLunch},
    {"work",       "status_work.png",       "xa",     kStatusWork},
    {"home",       "status_home.png",       "chat",   kStatusHome},
    {"evil",       "status_evil.png",       "dnd",    kStatusEvil},
    {"depression", "status_depression.png", "away",   kStatusDepression},
}};
// clang-format on

constexpr int kFirstXStatus = 14;

// An id comes from the label's position: 14 is added and the sum padded to three digits, so index
// 0 gives "status_014" and index 33 gives "status_047". Reordering kXStatusLabels would therefore
// move labels to other ids.
QString xStatusIdAt(int index)
{
    return QStringLiteral("status_%1").arg(kFirstXStatus + index, 3, 10, QLatin1Char('0'));
}

const std::vector<StandardStatus> &standardTable()
{
    static const std::vector<StandardStatus> table = [] {
        std::vector<StandardStatus> rows;
        // Row order matters to the lookups: where several rows share a show value, the earliest
        // one answers for it.
        for (const StandardRow &row : kStandardRows)
            rows.push_back({QString::fromLatin1(row.id), QString::fromUtf8(row.label.en),
                            QString::fromLatin1(row.iconFile), QString::fromLatin1(row.xmppShow)});
        return rows;
    }();
    return table;
}

const std::vector<XStatusAsset> &xStatusTable()
{
    static const std::vector<XStatusAsset> table = [] {
        std::vector<XStatusAsset> rows;
        // Row i here belongs to label i of kXStatusLabels. xStatusLabel depends on that pairing,
        // so skipping or sorting rows would break it.
        for (int i = 0; i < int(kXStatusLabels.size()); ++i) {
            const QString id = xStatusIdAt(i);
            rows.push_back({id, id + QStringLiteral(".png"), QString::fromUtf8(kXStatusLabels[i].en)});
        }
        return rows;
    }();
    return table;
}

// Repeated words are kept here, unlike in the x-status table, so an entry has exactly three
// captions.
const std::vector<StatusCaptions> &standardCaptionTable()
{
    static const std::vector<StatusCaptions> table = [] {
        std::vector<StatusCaptions> rows;
        for (const StandardRow &row : kStandardRows)
            rows.push_back(
                {QString::fromLatin1(row.id),
                 {QString::fromUtf8(row.label.en), QString::fromUtf8(row.label.ru), QString::fromUtf8(row.label.uk)}});
        return rows;
    }();
    return table;
}

const std::vector<StatusCaptions> &xStatusCaptionTable()
{
    static const std::vector<StatusCaptions> table = [] {
        std::vector<StatusCaptions> rows;
        for (int i = 0; i < int(kXStatusLabels.size()); ++i) {
            const UiText &label = kXStatusLabels[i];
            const QString en = QString::fromUtf8(label.en);
            const QString ru = QString::fromUtf8(label.ru);
            const QString uk = QString::fromUtf8(label.uk);
            // A Ukrainian label that repeats the Russian one is not listed again, so a word shared
            // by every language stands twice.
            QStringList captions{en, ru};
            if (uk != ru)
                captions << uk;
            rows.push_back({xStatusIdAt(i), captions});
        }
        return rows;
    }();
    return table;
}

// Only the ends are trimmed; inner spaces still count in the comparison. Blank input becomes
// empty, which the callers treat as no match.
QString normalisedInput(const QString &text)
{
    return text.trimmed().toLower();
}

// The second argument must already have been through normalisedInput, since only the stored
// captions are lower-cased here.
bool anyCaptionMatches(const QStringList &captions, const QString &normalised)
{
    for (const QString &caption : captions) {
        if (caption.toLower() == normalised)
            return true;
    }
    return false;
}

// The pointer refers into the caller's table and is valid only as long as that table; null when no
// entry has the id.
const StatusCaptions *captionsOf(std::span<const StatusCaptions> table, const QString &id)
{
    for (const StatusCaptions &entry : table) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::span<const StandardStatus> standardStatuses()
{
    return standardTable();
}

std::span<const XStatusAsset> xStatusAssets()
{
    return xStatusTable();
}

std::span<const StatusCaptions> standardStatusCaptions()
{
    return standardCaptionTable();
}

std::span<const StatusCaptions> xStatusCaptions()
{
    return xStatusCaptionTable();
}

const StandardStatus *standardStatusById(const QString &idOrShow)
{
    if (idOrShow.isEmpty())
        return nullptr;
    for (const StandardStatus &row : standardTable()) {
        // Ids and show values are compared exactly, case included. The first hit wins, so "xa"
        // gives the "na" row rather than "lunch" or "work", and "chat" gives "free" rather than
        // "home".
        if (row.id == idOrShow || row.xmppShow == idOrShow)
            return &row;
    }
    return nullptr;
}

QString stdIdForCaption(const QString &caption)
{
    const QString wanted = normalisedInput(caption);
    if (wanted.isEmpty())
        return {};
    for (const StatusCaptions &entry : standardStatusCaptions()) {
        if (anyCaptionMatches(entry.captions, wanted))
            return entry.id;
    }
    return {};
}

const StandardStatus &resolveStandardStatus(const QString &show, const QString &statusText)
{
    // Text without a match yields an empty id, for which standardStatusById returns null, so
    // control falls through to the show value.
    if (const StandardStatus *byCaption = standardStatusById(stdIdForCaption(statusText)))
        return *byCaption;
    if (const StandardStatus *byShow = standardStatusById(show.isNull() ? QStringLiteral("online") : show))
        return *byShow;
    // Reached for an unknown show value and for one that is empty but not null. It relies on
    // "online" being the first row.
    return standardTable().front();
}

const XStatusAsset *xStatusAssetById(const QString &id)
{
    if (id.isEmpty())
        return nullptr;
    for (const XStatusAsset &row : xStatusTable()) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

const XStatusAsset *xStatusAssetByText(const QString &caption)
{
    // Standard captions are ruled out before the x-status scan, which is what gives them
    // precedence for words found in both tables.
    if (caption.isEmpty() || !stdIdForCaption(caption).isEmpty())
        return nullptr;
    const QString wanted = normalisedInput(caption);
    // Whitespace-only text passes the check above, because it is not empty and matches no standard
    // caption; it is stopped here.
    if (wanted.isEmpty())
        return nullptr;
    for (const StatusCaptions &entry : xStatusCaptions()) {
        if (anyCaptionMatches(entry.captions, wanted))
            return xStatusAssetById(entry.id);
    }
    return nullptr;
}

const XStatusAsset *resolveXStatusAsset(const QString &text, const QString &id)
{
    // A known id settles it, even when the text is a standard caption. An unknown or empty id
    // falls back to the text.
    if (const XStatusAsset *byId = xStatusAssetById(id))
        return byId;
    return xStatusAssetByText(text);
}

bool xStatusCaptionIsStock(const QString &caption, const QString &id)
{
    const QString wanted = normalisedInput(caption);
    if (id.isNull() || wanted.isEmpty())
        return false;
    // Only the captions of this one id count: the stock caption of another x-status gives false,
    // as does an id outside the table.
    const StatusCaptions *entry = captionsOf(xStatusCaptions(), id);
    return entry && anyCaptionMatches(entry->captions, wanted);
}

QString xStatusHoverText(const QString &label, bool birthday, const QString &birthdayText, const QString &title,
                         const QString &description, const QString &fallback)
{
    QStringList parts;
    // Blank parts are dropped before joining, so a title with an empty description shows no
    // dangling dash.
    for (const QString &part : {title.trimmed(), description.trimmed()}) {
        if (!part.isEmpty())
            parts << part;
    }
    if (!parts.isEmpty())
        return parts.join(QStringLiteral(" — "));
    if (!label.isEmpty())
        return label;
    return birthday ? birthdayText : fallback;
}

QString standardIconById(const QString &id)
{
    // The lookup also accepts show values, so "chat" yields status_free.png.
    if (const StandardStatus *row = standardStatusById(id))
        return row->assetPath();
    return QStringLiteral("assets/statuses/standard/status_online.png");
}

QString standardStatusIcon(const QString &statusWord)
{
    // Words that map to a picture of their own name. "free" is not among them and gets the online
    // picture here, whereas standardIconById gives it status_free.png.
    static const QStringList kOwnPictures{
        QStringLiteral("na"),   QStringLiteral("occupied"), QStringLiteral("lunch"),     QStringLiteral("work"),
        QStringLiteral("home"), QStringLiteral("evil"),     QStringLiteral("depression")};
    QString key = QStringLiteral("online");
    if (statusWord == QLatin1String("away") || statusWord == QLatin1String("dnd"))
        key = statusWord;
    else if (statusWord == QLatin1String("offline") || statusWord == QLatin1String("invisible"))
        key = QStringLiteral("offline");
    else if (kOwnPictures.contains(statusWord))
        key = statusWord;
    return QStringLiteral("assets/statuses/standard/status_") + key + QStringLiteral(".png");
}

// Labels live beside the captions they are matched against, so the two never drift apart.

QString stdStatusLabel(UiLanguage language, const QString &id)
{
    // Only ids are compared here, not show values, so "xa" reads as the first row, "online".
    for (const StandardRow &row : kStandardRows) {
        if (id == QLatin1String(row.id))
            return row.label.in(language);
    }
    return kStandardRows.front().label.in(language);
}

QString xStatusLabel(UiLanguage language, const QString &id)
{
    const std::vector<XStatusAsset> &table = xStatusTable();
    // The index found in the asset table is reused in kXStatusLabels: "status_016" is row 2 and
    // takes label 2.
    for (int i = 0; i < int(table.size()); ++i) {
        if (table[i].id == id)
            return kXStatusLabels[i].in(language);
    }
    return kXStatusFallback.in(language);
}

} // namespace varnel::ui
