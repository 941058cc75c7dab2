/*
 * Builds the chat header and the in-chat search panel from made-up chats, without an account or a
 * server. The header scenes turn a sample ChatState into a header model, and the connection status
 * is all that differs between the two. The search scenes give the panel a search function with
 * fixed answers and a clock whose timers fire at once, so setting the field's text is enough to
 * bring up the result. PaneBackdrop paints the background behind both kinds of scene.
 */
#include "varnel/ui/gallery/scenes/header/header_scenes.h"

#include "varnel/ui/header/header_metrics.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/header/kav_chat_search_panel.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kScenePad = 12;
constexpr int kSearchSceneHeight = 440;
constexpr int kBubbleHeight = 36;
constexpr int kBubbleGap = 14;
constexpr qreal kBubbleRadius = 14;

// Timers that fire as soon as they are started, so a scene's search lands before its picture is
// taken.
class SceneClock final : public sorvo::Clock {
public:
    // Both times come from the system clock; only the timers behave differently.
    qint64 nowMs() const override { return sorvo::Clock::system().nowMs(); }
    std::chrono::milliseconds steadyNow() const override { return sorvo::Clock::system().steadyNow(); }
    std::unique_ptr<sorvo::Timer> createTimer() override { return std::make_unique<Immediate>(); }

private:
    class Immediate final : public sorvo::Timer {
    public:
        // Ignores the delay and runs the callback before it returns. Nothing is therefore left to
        // cancel or pending afterwards, and a callback that starts the timer again would call
        // itself without end.
        void start(std::chrono::milliseconds, std::function<void()> callback) override { callback(); }
        void cancel() override {}
        bool isPending() const override { return false; }
    };
};

// The widgets are given the address of this clock, so it is a static that lives until the program
// ends.
SceneClock &sceneClock()
{
    static SceneClock clock;
    return clock;
}

// The pane's background, with a sketch of message bubbles below what the scene shows.
class PaneBackdrop : public QWidget {
public:
    // A negative start paints the background without bubbles.
    explicit PaneBackdrop(int bubblesFrom) : bubblesFrom_(bubblesFrom) { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.paneHeaderBg);
        if (bubblesFrom_ < 0)
            return;
        p.setPen(Qt::NoPen);
        int i = 0;
        // Stops before a bubble that would reach the lower edge. From y = 48 in a scene 440 px
        // high, the step of 50 gives eight bubbles, the last from 398 to 434.
        for (int y = bubblesFrom_; y + kBubbleHeight < height(); y += kBubbleHeight + kBubbleGap, ++i) {
            const qreal w = width() * (i % 2 ? 0.34 : 0.52);
            // Even bubbles start 24 px from the left, odd ones end 24 px from the right. At a
            // width of 600 an odd one is 204 px wide and starts at 600 - 24 - 204 = 372.
            const qreal x = i % 2 ? width() - 2 * kScenePad - w : 2 * kScenePad;
            p.setBrush(i % 2 ? c.bgSheet : c.bubbleInBg);
            p.drawRoundedRect(QRectF(x, y, w, kBubbleHeight), kBubbleRadius, kBubbleRadius);
        }
    }

private:
    int bubblesFrom_;
};

// Sets only the address and the name; the caller adds what its sample needs.
ChatSession session(const QString &jid, const QString &name)
{
    ChatSession s;
    s.remoteJid = jid;
    s.displayName = name;
    return s;
}

// Makes the state of an open chat. The messages are blank, so the number of them is all that a
// header can learn from the list.
ChatState headerState(const QString &active, const QList<ChatSession> &sessions, int loaded,
                      ConnectionStatus connection = ConnectionStatus::connected)
{
    ChatState state;
    state.connectionStatus = connection;
    state.ownJid = QStringLiteral("me@varnel.example");
    state.activeChatJid = active;
    state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
    QList<ChatMessage> messages;
    for (int i = 0; i < loaded; ++i)
        messages << ChatMessage{};
    state.activeMessages = std::make_shared<const QList<ChatMessage>>(messages);
    return state;
}

// The three headers get the same handlers and clock, so what differs between them comes from the
// model and from the search flag.
QWidget *buildHeaders(const KavGalleryContext &, ConnectionStatus connection)
{
    auto *scene = new PaneBackdrop(-1);
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(kScenePad, kScenePad, kScenePad, kScenePad);
    column->setSpacing(kScenePad);
    auto add = [&](const ChatState &state, const QString &title, bool searchOpen) {
        KavChatHeaderInputs in;
        in.onClose = [] {};
        in.onNudge = [] {};
        in.onVerify = [] {};
        in.onCall = [] {};
        in.onSearch = [] {};
        in.onMembers = [] {};
        in.onDelete = [] {};
        in.clock = &sceneClock();
        auto *header = new KavChatHeader(in);
        header->setModel(chatHeaderModelFor(state, title, UiLanguage::English));
        header->setSearchOpen(searchOpen);
        column->addWidget(header);
    };
    ChatSession anna = session(QStringLiteral("anna@varnel.example"), QStringLiteral("Anna Kovalenko"));
    anna.isOnline = true;
    // The text is long and holds markup, so the scene shows how the header deals with both.
    anna.statusText = QStringLiteral("Hiking in the Carpathians until Sunday, slow to answer <b>really</b>");
    anna.xstatusId = QStringLiteral("status_014");
    anna.xstatusBirthday = true;
    add(headerState(anna.remoteJid, {anna}, 24, connection), QStringLiteral("Anna Kovalenko"), false);
    ChatSession team = session(QStringLiteral("trip@conference.varnel.example"), QStringLiteral("Weekend trip"));
    team.groupSubject = QStringLiteral("Huts, maps and the pass road");
    add(headerState(team.remoteJid, {team}, 38, connection), QStringLiteral("Weekend trip"), true);
    // The active chat is the account's own address, which has to match ownJid in headerState(). No
    // session is given for it.
    add(headerState(QStringLiteral("me@varnel.example"), {}, 3, connection), QStringLiteral("Saved messages"), false);
    return scene;
}

QList<ChatMessage> sceneHits()
{
    // Times count back from 9:40 today and not from the present moment, so the clock times stay
    // the same whenever the scene is drawn, while the dates move along with the day.
    const QDateTime today(QDate::currentDate(), QTime(9, 40));
    struct Line {
        bool out;
        int daysAgo;
        int minutes;
        const char *from;
        const char *text;
    };
    const Line lines[] = {
        {false, 0, 12, "anna@varnel.example", "Should we leave for the trip on Friday evening instead?"},
        {true, 0, 3, "",
         "The forecast looks good for the whole trip, only a little rain on Sunday afternoon "
         "when we should already be back down in the valley."},
        {false, 1, 220, "anna@varnel.example",
         "I booked the first hut of the trip already.\nThe second one only answers by phone, I'll call them "
         "tomorrow morning."},
        {true, 3, 95, "", "Trip list: maps, headlamps, the small stove 🔥 and enough tea"},
    };
    QList<ChatMessage> hits;
    int id = 0;
    for (const Line &line : lines) {
        ChatMessage m;
        m.localId = QStringLiteral("hit-%1").arg(++id);
        m.chatJid = QStringLiteral("anna@varnel.example");
        m.isOutgoing = line.out;
        m.fromJid = QString::fromUtf8(line.from);
        m.body = QString::fromUtf8(line.text);
        // The four hits fall on 9:28 and 9:37 today, 6:00 yesterday and 8:05 three days ago.
        m.timestamp = today.addDays(-line.daysAgo).addSecs(-60 * line.minutes).toMSecsSinceEpoch();
        hits << m;
    }
    return hits;
}

// Ignores the chat and does not filter: a query other than "zebra" gets all four hits. It never
// waits for anything, so the result is there as soon as the call returns.
QCoro::Task<QList<ChatMessage>> sceneSearch(QString, QString query)
{
    // A word no message holds finds nothing.
    if (query == QLatin1String("zebra"))
        co_return QList<ChatMessage>();
    co_return sceneHits();
}

class SearchScene final : public PaneBackdrop {
public:
    explicit SearchScene(const QString &query = QStringLiteral("trip")) : PaneBackdrop(kScenePad * 4)
    {
        KavChatSearchPanelInputs in;
        in.chatJid = QStringLiteral("anna@varnel.example");
        in.peerLabel = QStringLiteral("Anna Kovalenko");
        in.search = sceneSearch;
        in.dayLabel = [](qint64 ms) {
            // Counts calendar days and not spans of 24 hours, so the hit from 6:00 yesterday is
            // "Yesterday" at any hour of today. The hit from three days ago gets its day and
            // month, in English whatever the system's language is.
            const qint64 days = QDateTime::fromMSecsSinceEpoch(ms).date().daysTo(QDate::currentDate());
            return days == 0   ? QStringLiteral("Today")
                   : days == 1 ? QStringLiteral("Yesterday")
                               : QLocale(QLocale::English)
                                     .toString(QDateTime::fromMSecsSinceEpoch(ms).date(), QStringLiteral("d MMMM"));
        };
        in.clock = &sceneClock();
        panel_ = new KavChatSearchPanel(in, this);
        // Comes after the panel has its search function and clock, because the text is what starts
        // the search.
        panel_->field()->setText(query);
        setFixedHeight(kSearchSceneHeight);
    }

    QSize sizeHint() const override { return {width(), kSearchSceneHeight}; }

protected:
    // The panel is placed by hand, as the scene has no layout. sizeHint() is read before
    // setGeometry() applies the new width, so the first pass still uses the height for the old
    // width and the second corrects it.
    void resizeEvent(QResizeEvent *) override
    {
        // Twice: the hits' height depends on the width the first pass gives.
        for (int pass = 0; pass < 2; ++pass)
            panel_->setGeometry(kScenePad, kScenePad, width() - 2 * kScenePad, panel_->sizeHint().height());
    }

private:
    KavChatSearchPanel *panel_;
};

} // namespace

// Two builders serve four scenes: buildHeaders() takes the connection status, and SearchScene
// takes the query, "trip" by default.
void registerHeaderScenes(KavGalleryRegistry &registry)
{
    registry.add({QStringLiteral("header"),
                  QStringLiteral("The chat header of a one-to-one chat, a group (search open) and the self chat"),
                  [](const KavGalleryContext &context) { return buildHeaders(context, ConnectionStatus::connected); }});
    registry.add(
        {QStringLiteral("header-disconnected"),
         QStringLiteral("The same headers without a connection: messages will go when it is back"),
         [](const KavGalleryContext &context) { return buildHeaders(context, ConnectionStatus::disconnected); }});
    registry.add({QStringLiteral("search"), QStringLiteral("The in-chat search panel with hits for \"trip\""),
                  [](const KavGalleryContext &) -> QWidget * { return new SearchScene; }});
    registry.add({QStringLiteral("search-empty"),
                  QStringLiteral("The in-chat search panel when nothing holds \"zebra\": No messages"),
                  [](const KavGalleryContext &) -> QWidget * { return new SearchScene(QStringLiteral("zebra")); }});
}

} // namespace varnel::ui
