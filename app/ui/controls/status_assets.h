#pragma once
// The two presence tables of a contact: eleven standard statuses, each announced by an XMPP show
// value, and 34 extended statuses (x-statuses) with a stock caption. The lookups map ids, show
// values and typed or received captions to rows; they never fail and hold no state.
//
// Matching a caption always trims and lower-cases the input, lower-cases each stored caption and
// compares for equality. A caption that names both a standard status and an x-status (Russian
// "Злой", "Отошёл", Ukrainian "Злий") is always the standard one: such text never finds an
// x-status, only its id does.

#include <QString>
#include <QStringList>

#include <span>

namespace varnel::ui {

struct StandardStatus {
    QString id;
    QString caption; // English
    QString iconFile;
    QString xmppShow; // "online" stands for plain availability

    QString assetPath() const { return QStringLiteral("assets/statuses/standard/") + iconFile; }
    bool operator==(const StandardStatus &) const = default;
};

struct XStatusAsset {
    QString id; // "status_014" … "status_047"
    QString iconFile;
    QString caption; // English stock caption

    QString assetPath() const { return QStringLiteral("assets/statuses/xstatuses/") + iconFile; }
    bool operator==(const XStatusAsset &) const = default;
};

// The stock captions of one id: English, Russian, Ukrainian, in table order.
struct StatusCaptions {
    QString id;
    QStringList captions;
};

inline const QString kXStatusUnsetAsset = QStringLiteral("assets/statuses/xstatuses/xstatus_unset.png");
inline const QString kBirthdayAsset = QStringLiteral("assets/statuses/xstatuses/brth_bl.png");

// In table order: the order in which lookups scan and pickers list.
std::span<const StandardStatus> standardStatuses();
std::span<const XStatusAsset> xStatusAssets();
// Each standard id with its three labels; each x-status id with its English, Russian and
// Ukrainian label, the Ukrainian one left out when it repeats the Russian (except for the ids
// whose label is one word in every language, which list it twice).
std::span<const StatusCaptions> standardStatusCaptions();
std::span<const StatusCaptions> xStatusCaptions();

// The first row whose id, or else whose show value, equals the argument; null for an empty
// argument or no match.
const StandardStatus *standardStatusById(const QString &idOrShow);
// The standard id one of whose captions matches; empty for an empty input or no match.
QString stdIdForCaption(const QString &caption);
// A matching caption wins over the show value; no show value means "online". Never null.
const StandardStatus &resolveStandardStatus(const QString &show, const QString &statusText);

const XStatusAsset *xStatusAssetById(const QString &id);
const XStatusAsset *xStatusAssetByText(const QString &caption);
const XStatusAsset *resolveXStatusAsset(const QString &text, const QString &id);
bool xStatusCaptionIsStock(const QString &caption, const QString &id);

// The title and description joined by " — "; without either, the label, then the birthday text
// when the flag is set, then the fallback.
QString xStatusHoverText(const QString &label, bool birthday, const QString &birthdayText, const QString &title,
                         const QString &description, const QString &fallback);

// The asset path of the row standardStatusById finds; the online picture when none.
QString standardIconById(const QString &id);
// The asset path for a presence word: the online, away, dnd and offline pictures stand for
// several words; anything unknown is online.
QString standardStatusIcon(const QString &statusWord);

} // namespace varnel::ui
