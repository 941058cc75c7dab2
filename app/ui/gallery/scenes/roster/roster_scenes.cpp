/*
 * Fills the roster widgets with fixed data and offers them to the gallery. A roster page starts as
 * a ScenePage whose state source is published before the panel is built on it; the sessions are
 * then sorted against the own JID, and a connection argument and a disk flag choose the variant.
 * The status scenes put a popup into its chrome instead, through framed() or, for the short
 * window, by hand so that the height can be capped. Callbacks given to the widgets do nothing or
 * are left empty. Each builder returns a new page without a parent, which owns what stands on it.
 */
#include "varnel/ui/gallery/scenes/roster/roster_scenes.h"

#include "varnel/core/account/own_presence.h"
#include "varnel/core/start/app_updater.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/roster/kav_roster_footer.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_status_pickers.h"
#include "varnel/ui/roster/roster_metrics.h"
#include "varnel/ui/version/version_badge.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <optional>

namespace varnel::ui {

namespace {

// Sizes of the scene pages themselves (not of any roster widget).
struct SceneMetrics {
    static constexpr int kRosterHeight = 780;
    static constexpr int kPad = 24;
    // Also the hinted width of a ScenePage, and the upper bound of the editor's width in both
    // editor scenes.
    static constexpr int kEditorWidth = 420;
    // A window too short for the editor's whole grid.
    static constexpr int kShortWindow = 460;
};
using S = SceneMetrics;

// Used as the state's own JID, as the JID of the first seeded session and as the sort's argument;
// the three must agree for the own chat to be recognised.
const QString kOwn = QStringLiteral("alice@varnel.example");

// A page in the window's background colour, holding the scene and its state source.
class ScenePage final : public QWidget {
public:
    // The height is only a hint. The picker and the full editor pass 0 and set a minimum height
    // once their content can be measured.
    explicit ScenePage(int height) : height_(height) { kavRepaintOnThemeChange(this); }
    // A child of the page, so the raw pointer given to the panel stays valid while the page lives.
    ChatStateSource *source = new ChatStateSource({}, this);
    QSize sizeHint() const override { return {S::kEditorWidth, height_}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().appBg);
    }

private:
    int height_;
};

// Appends one string per reaction to out: the emoji, a NUL character, then the count in decimal,
// so 👍 with 2 becomes 👍, U+0000, "2". The result is in out, not in the returned string.
QString reactions(std::initializer_list<std::pair<const char *, int>> entries, QStringList *out)
{
    for (const auto &[emoji, count] : entries)
        out->append(QString::fromUtf8(emoji) + QChar(0) + QString::number(count));
    return {};
}

// The chats are listed by the case they show, not by time: 3000 minutes ago comes before 900.
// buildRosterPage sorts them.
QList<ChatSession> seededSessions()
{
    // A fixed moment instead of the clock, so the gaps between the chats are the same on each run.
    // Mira's 2 minutes give 18:38 the same day; Kai's 1500 minutes lie 25 hours back.
    const qint64 now = QDateTime(QDate(2026, 3, 14), QTime(18, 40)).toMSecsSinceEpoch();
    // A null name or null last message leaves that field as ChatSession has it by default, which
    // is how the rows without a name or without a message are made.
    auto make = [&](const QString &jid, const char *name, int minutesAgo, const char *last, bool online = false) {
        ChatSession s;
        s.remoteJid = jid;
        if (name)
            s.displayName = QString::fromUtf8(name);
        // Widened before the multiplication: in 32-bit int the product would overflow from 35792
        // minutes on, a little under 25 days.
        s.lastActivityAt = now - qint64(minutesAgo) * 60000;
        if (last)
            s.lastMessage = QString::fromUtf8(last);
        s.isOnline = online;
        return s;
    };
    QList<ChatSession> list;
    ChatSession own = make(kOwn, nullptr, 300, "Passport renewal — Tuesday 9:30", false);
    own.lastMessageFromMe = true;
    list << own;

    ChatSession mira = make("mira@varnel.example", "Mira Holm", 2, "Are we still on for the climbing gym?", true);
    mira.unreadCount = 3;
    mira.standardId = QStringLiteral("online");
    reactions({{"👍", 2}}, &mira.lastMessageReactions);
    list << mira;

    ChatSession team = make("design@conference.varnel.example", "Design crew", 6, "Pushed the new icon set", false);
    team.unreadCount = 12;
    reactions({{"🎉", 4}, {"❤", 3}, {"👀", 2}, {"🔥", 1}, {"👍", 1}}, &team.lastMessageReactions);
    list << team;

    ChatSession jonas = make("jonas@varnel.example", "Jonas Ek", 14, nullptr, true);
    jonas.chatState = QStringLiteral("composing");
    jonas.lastMessage = QStringLiteral("ok");
    jonas.standardId = QStringLiteral("away");
    list << jonas;

    ChatSession priya = make("priya@varnel.example", "Priya", 25, "You: Sent the slides over", true);
    // Replaces the text given to make(): the message is stored without "You: ", and the flag on
    // the next line says whose it is.
    priya.lastMessage = QStringLiteral("Sent the slides over");
    priya.lastMessageFromMe = true;
    priya.standardId = QStringLiteral("dnd");
    priya.xstatusId = QStringLiteral("status_038");
    list << priya;

    ChatSession leo = make("leo@varnel.example", "Leo", 58, "*nudge*", true);
    leo.standardId = QStringLiteral("lunch");
    leo.xstatusBirthday = true;
    list << leo;

    ChatSession sam = make("sam@varnel.example", "Sam Okafor", 190, "Here's the article I mentioned", false);
    sam.lastMessageForwarded = true;
    list << sam;

    ChatSession emoji = make("zoe@varnel.example", "🌻 Zoë", 400, "thanks!! 🌻", false);
    reactions({{"😊", 1}}, &emoji.lastMessageReactions);
    list << emoji;

    list << make("kai@varnel.example", "Kai Nakamura", 1500, "See you at the station", false);
    // Neither a name nor a message, so the row has just the JID and the time to go by.
    list << make("ruth@varnel.example", nullptr, 3000, nullptr, false);

    ChatSession book = make("books@conference.varnel.example", "Book club", 900, nullptr, false);
    book.groupSubject = QStringLiteral("March: The Left Hand of Darkness");
    list << book;
    list << make("hikes@muc.varnel.example", "Weekend hikes", 2000, "Weather looks good for Sunday", false);
    return list;
}

// The nested optional carries three cases. An empty outer one means connected; an outer one
// holding an empty inner one means connecting; an inner text means unreachable, with that text as
// the reason.
QWidget *buildRosterPage(std::optional<std::optional<QString>> connection, bool storageFull = false)
{
    auto *page = new ScenePage(S::kRosterHeight);
    ChatState state;
    state.ownJid = kOwn;
    state.activeChatJid = QStringLiteral("priya@varnel.example");
    StoredPresence own;
    own.standardId = QStringLiteral("online");
    own.xstatusId = QStringLiteral("status_038");
    own.xStatus = QStringLiteral("Coffee first");
    state.ownPresence = std::make_shared<const StoredPresence>(own);
    // Connecting or unreachable: the own status shows the connection is down.
    state.connectionStatus = !connection               ? ConnectionStatus::connected
                             : connection->has_value() ? ConnectionStatus::disconnected
                                                       : ConnectionStatus::connecting;
    // Published before the panel exists, so the panel finds the own presence and the active chat
    // in the source when it is built.
    page->source->publish(state);

    auto *panel = new KavRosterPanel({page->source, [](ChatEvent) {}}, page);
    panel->setLayoutMode(false, false);
    panel->setOnNewChat([] {});
    panel->setThemeToggle(kavIsDark(), [] {});
    panel->setTreeCollapse(TreeCollapseMap{{QStringLiteral("groups"), false}}, [](const QString &) {});
    panel->setSessions(sortRosterSessions(seededSessions(), kOwn));
    // The program puts the version chip after the title.
    auto *updater = new FakeAppUpdater;
    auto *badge = new VersionBadge(*updater, [] { return AppPackageInfo{QStringLiteral("1.4.2"), QString()}; });
    // The badge takes the updater by reference, so the updater has to be made first and can be
    // parented only now. As a child it is deleted after the badge's own destructor has run.
    updater->setParent(badge);
    panel->setTitleBadge(badge);
    // Skipped when connected. Otherwise the inner optional is passed on as it is, empty while
    // connecting.
    if (connection)
        panel->setConnection(true, *connection);
    panel->setStorageFull(storageFull);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(panel);
    // The stretch takes the spare width, so the panel is not pulled across a wide page.
    row->addStretch(1);
    return page;
}

QWidget *buildRoster(const KavGalleryContext &)
{
    return buildRosterPage(std::nullopt);
}

// The footer's chip while the account connects, and after the server could not be reached.
QWidget *buildRosterConnecting(const KavGalleryContext &)
{
    // The type must be spelled out: a plain std::nullopt would empty the outer optional and give
    // the connected page.
    return buildRosterPage(std::optional<QString>());
}

QWidget *buildRosterUnreachable(const KavGalleryContext &)
{
    return buildRosterPage(std::optional<QString>(QStringLiteral("socket closed")));
}

// The notice above the footer while the disk has no room for new messages.
QWidget *buildRosterDiskFull(const KavGalleryContext &)
{
    return buildRosterPage(std::nullopt, true);
}

// Gives the content its chrome and puts it at the top centre of the page. The chrome's height is
// asked for at the same width it is fixed to, so the two belong together. The page must not have a
// layout yet.
QWidget *framed(ScenePage *page, QWidget *content, int width)
{
    auto *chrome = new KavStatusPopupChrome(content);
    chrome->setFixedWidth(width);
    chrome->setFixedHeight(chrome->preferredHeight(width));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(S::kPad, S::kPad, S::kPad, S::kPad);
    column->addWidget(chrome, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
    return page;
}

QWidget *buildStatusPicker(const KavGalleryContext &)
{
    auto *page = new ScenePage(0);
    auto *popup = new KavStdStatusPopup(standardStatusById(QStringLiteral("away")), {}, {}, UiLanguage::English);
    framed(page, popup, KavStatusPickerMetrics::kAnchoredWidth);
    // The page's own hint is 0 high, so this gives it its height: the popup, the page margin above
    // and below, and the chrome's padding above and below.
    page->setMinimumHeight(popup->sizeHint().height() + 2 * S::kPad + 2 * KavStatusPickerMetrics::kPad);
    return page;
}

QWidget *buildXStatusEditor(const KavGalleryContext &context)
{
    auto *page = new ScenePage(0);
    // The editor narrows with the window: a context 600 wide gives 420, one of 400 gives 400 - 48
    // = 352.
    const int width = qMin(S::kEditorWidth, context.width - 2 * S::kPad);
    auto *editor =
        new KavXStatusPopup(xStatusAssetById(QStringLiteral("status_038")), true, QStringLiteral("Coffee first"),
                            QStringLiteral("then emails"), {}, {}, {}, UiLanguage::English);
    framed(page, editor, width);
    const int inner = width - 2 * KavStatusPickerMetrics::kPad;
    // The editor's height depends on its width, so it is measured at the width left inside the
    // chrome's padding; measuring at the full width could come out too low.
    page->setMinimumHeight(editor->layout()->heightForWidth(inner) + 2 * S::kPad + 2 * KavStatusPickerMetrics::kPad);
    return page;
}

// The editor in a short window: its grid keeps to the window's limit and scrolls, and the popup
// takes the window's height less the margins, scrolling too.
QWidget *buildXStatusEditorShort(const KavGalleryContext &context)
{
    auto *page = new ScenePage(S::kShortWindow);
    // Fixed before the grid is bound to the page, so the page already has its 460 pixels when the
    // chrome's preferred height is read.
    page->setFixedHeight(S::kShortWindow);
    const int width = qMin(S::kEditorWidth, context.width - 2 * S::kPad);
    auto *editor = new KavXStatusPopup(nullptr, false, QString(), QString(), {}, {}, {}, UiLanguage::English);
    editor->boundGridBy(page);
    auto *chrome = new KavStatusPopupChrome(editor);
    chrome->setFixedWidth(width);
    // At most 460 - 48 = 412 pixels, which leaves the margin free above and below; an editor that
    // needs less keeps its preferred height.
    chrome->setFixedHeight(qMin(chrome->preferredHeight(width), S::kShortWindow - 2 * S::kPad));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(S::kPad, S::kPad, S::kPad, S::kPad);
    column->addWidget(chrome, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
    return page;
}

} // namespace

void registerRosterScenes(KavGalleryRegistry &registry)
{
    registry.add(
        {QStringLiteral("roster"), QStringLiteral("The roster panel with a dozen conversations"), buildRoster});
    registry.add(
        {QStringLiteral("roster-connecting"),
         QStringLiteral("The roster while the account connects: the footer's spinner chip, the own status grey"),
         buildRosterConnecting});
    registry.add(
        {QStringLiteral("roster-unreachable"),
         QStringLiteral("The roster after the server could not be reached: the retry chip, the own status grey"),
         buildRosterUnreachable});
    registry.add({QStringLiteral("roster-disk-full"),
                  QStringLiteral("The roster while the disk is full: the notice that new messages wait"),
                  buildRosterDiskFull});
    registry.add({QStringLiteral("status-picker"), QStringLiteral("The standard status picker"), buildStatusPicker});
    registry.add({QStringLiteral("xstatus-editor"), QStringLiteral("The extended-status editor"), buildXStatusEditor});
    registry.add({QStringLiteral("xstatus-editor-short"),
                  QStringLiteral("The extended-status editor in a short window: the grid scrolls"),
                  buildXStatusEditorShort});
}

} // namespace varnel::ui
