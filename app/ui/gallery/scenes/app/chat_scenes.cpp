/*
 * Builds pictures of the signed-in window with one conversation open and offers them to the
 * gallery under six names. Each is a ChatScene, a widget of fixed size that owns a SceneChatModel
 * seeded by seededState() and lays the program's AdaptiveChatShell over it. The shell reads the
 * model's state and calls makeChatPane for the pane, which gets the same model, the message rows
 * and a composer. The model, the key source and the send action change nothing and finish at once.
 * The safety-number panel and the unfinished drag wait for showEvent().
 */
#include "varnel/ui/gallery/scenes/app/chat_scenes.h"

#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/gallery/scenes/message/media_scenes.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_phone_chat_stack.h"

#include <QDateTime>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

// The co_return makes this a coroutine, so the composer gets a task that is already finished: a
// send ends at once and leaves the conversation as it was.
QCoro::Task<> sendNowhere()
{
    co_return;
}

// A message names its sender in fromJid and its conversation in chatJid, so seededState() sets
// chatJid to kPeer in both directions.
const QString kOwn = QStringLiteral("me@varnel.example");
const QString kPeer = QStringLiteral("mira@varnel.example");

// A conversation that does nothing but show itself.
class SceneChatModel final : public KavChatModel {
public:
    explicit SceneChatModel(ChatState state) : source_(std::move(state)) {}
    // The shell takes the address of this source and the pane takes the model, so both read the
    // one state held here.
    StateSource<ChatState> &source() override { return source_; }
    // Events are dropped, so the seeded state stays as it is whatever the pane reports.
    void dispatch(ChatEvent) override {}
    // With both answers false the pane is told there is no history beyond the seeded window, which
    // fits loadOlderMessages() adding nothing.
    bool canLoadOlderHistory() const override { return false; }
    bool canFetchOlderFromServer() const override { return false; }
    void loadOlderMessages() override {}
    void setListScrolling(bool) override {}
    bool isDetached() const override { return false; }
    QCoro::Task<> returnToLatest() override { co_return; }
    QCoro::Task<> revealSearchHit(QString) override { co_return; }

private:
    StateSource<ChatState> source_;
};

// The peer's key changed since it was last verified; the answers come at once, so the picture
// shows the banner.
class SceneChangedKey final : public SafetyNumberSource {
public:
    // With changed false the source still gives a number but reports no changed key; the
    // safety-number scene uses this to show the panel without the banner.
    explicit SceneChangedKey(bool changed = true) : changed_(changed) {}
    QCoro::Task<std::optional<QString>> safetyNumberFor(QString) override
    {
        co_return QStringLiteral("05871 39204 77150 62338 90412 18876 45093 21764 88305 61427 09938 57216");
    }
    // Verifying leaves changed_ as constructed, so peerKeyChanged() gives the same answer before
    // and after it.
    QCoro::Task<> verifyContact(QString) override { co_return; }
    QCoro::Task<bool> peerKeyChanged(QString) override { co_return changed_; }

private:
    bool changed_;
};

// Returns twelve messages, newest first, and five sessions with the open chat at the head. The
// times hang on today's date, so the conversation spans yesterday and today on whatever day the
// picture is taken.
ChatState seededState()
{
    // Ten o'clock local time, not the current moment, so the clock times do not depend on when the
    // gallery runs. Yesterday's first line falls eight hours after ten, at 18:00, and today's last
    // at 10:33.
    const QDateTime today(QDate::currentDate(), QTime(10, 0));
    const qint64 now = today.toMSecsSinceEpoch();
    const qint64 yesterday = today.addDays(-1).toMSecsSinceEpoch();
    struct Line {
        bool out;
        qint64 at;
        const char *text;
    };
    // Must stay oldest first: the loop below prepends each line, which turns the order around.
    const Line lines[] = {
        {false, yesterday + 8 * 3600000, "Are we still on for the trip planning tomorrow?"},
        {true, yesterday + 8 * 3600000 + 120000, "Yes! I'll bring the maps and the list of huts."},
        {false, yesterday + 8 * 3600000 + 240000, "Perfect. I booked the first night already."},
        {true, now + 5 * 60000, "Morning! The forecast looks good for the whole weekend."},
        {true, now + 6 * 60000, "Should we leave on Friday evening instead?"},
        {false, now + 30 * 60000, "Friday works for me."},
        {false, now + 31 * 60000,
         "I'll pick you up at six, and we can stop for dinner on the way. The pass road is open again "
         "since Tuesday, so it should take about three hours."},
        {true, now + 33 * 60000, "Sounds great, see you then 🙂"},
    };
    QList<ChatMessage> window;
    int id = 0;
    for (const Line &line : lines) {
        ChatMessage m;
        m.localId = QStringLiteral("scene-%1").arg(++id);
        m.chatJid = kPeer;
        m.isOutgoing = line.out;
        m.fromJid = line.out ? kOwn : kPeer;
        m.body = QString::fromUtf8(line.text);
        m.timestamp = line.at;
        m.deliveryStatus = 2;
        window.prepend(m);
    }
    // The window holds scene-8 at index 0 and scene-1 at index 7 by now, so index 1 is scene-7,
    // the long line about the pass road.
    window[1].isEdited = true;
    // Mira's three pictures of the hut, a minute apart, fold into one album; the own photo stands
    // alone with its caption.
    QList<ChatMessage> pictures;
    for (int i = 0; i < 3; ++i) {
        ChatMessage m;
        m.localId = QStringLiteral("scene-picture-%1").arg(i);
        m.chatJid = kPeer;
        m.fromJid = kPeer;
        // The offsets 250000, 270000 and 290000 ms lie after yesterday's last text at 240000 and
        // before the own photo at 320000, which keeps the merged list in time order.
        m.timestamp = yesterday + 8 * 3600000 + 250000 + i * 20000;
        m.deliveryStatus = 2;
        m.attachment.url = primeMediaScenePicture(i + 3);
        m.attachment.mime = QStringLiteral("image/jpeg");
        pictures.prepend(m);
    }
    ChatMessage own;
    own.localId = QStringLiteral("scene-picture-own");
    own.chatJid = kPeer;
    own.isOutgoing = true;
    own.fromJid = kOwn;
    own.body = QStringLiteral("The view from the first hut last year");
    own.timestamp = yesterday + 8 * 3600000 + 320000;
    own.deliveryStatus = 2;
    own.attachment.url = primeMediaScenePicture(0);
    own.attachment.mime = QStringLiteral("image/jpeg");
    pictures.prepend(own);
    // Newest first: the pictures follow yesterday's three lines.
    const qsizetype at = window.size() - 3;
    // With eight lines in the window, at is 5, the index of yesterday's newest line. Inserting at
    // the same index pushes earlier insertions back, so the loop walks from the oldest picture to
    // the newest: the own photo ends at 5, the three pictures at 6 to 8 and yesterday's lines at 9
    // to 11.
    for (qsizetype i = pictures.size() - 1; i >= 0; --i)
        window.insert(at, pictures.at(i));
    ChatState state;
    state.ownJid = kOwn;
    state.activeChatJid = kPeer;
    state.activeMessages = std::make_shared<const QList<ChatMessage>>(window);
    // Equals the number of lines the peer sent today, scene-6 and scene-7.
    state.unreadBannerCount = 2;
    QList<ChatSession> sessions;
    ChatSession mira;
    mira.remoteJid = kPeer;
    mira.displayName = QStringLiteral("Mira Lindqvist");
    mira.isOnline = true;
    // Taken from the newest message, so the roster's preview and time agree with the open pane.
    mira.lastMessage = window.first().body;
    mira.lastActivityAt = window.first().timestamp;
    sessions << mira;
    const char *others[] = {"Jonas Berg", "Team Tundra", "Ana Sousa", "Piotr Nowak"};
    int n = 0;
    for (const char *name : others) {
        ChatSession s;
        s.remoteJid = QStringLiteral("friend%1@varnel.example").arg(++n);
        s.displayName = QString::fromUtf8(name);
        s.lastMessage = QStringLiteral("See you soon");
        // Since n starts at 1, the others were last active at 9:00, 8:00, 7:00 and 6:00, behind
        // Mira's 10:33. An even n is online: Team Tundra and Piotr Nowak.
        s.lastActivityAt = now - n * 3600000;
        s.isOnline = n % 2 == 0;
        sessions << s;
    }
    state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
    return state;
}

class ChatScene final : public QWidget {
public:
    // swipe: in the single pane, the chat dragged halfway off the roster.
    // verify: the safety-number panel open over the messages.
    ChatScene(int width, int height, bool keyChanged, bool swipe = false, bool verify = false)
        : model_(seededState()), swipe_(swipe), verify_(verify)
    {
        // A picture of the open chat at rest: the single pane's slide-in lands at once.
        KavMotion::setReduced(true);
        AdaptiveChatShellInputs inputs;
        inputs.state = &model_.source();
        inputs.closeChat = [] {};
        inputs.openFeedbackChat = [] {};
        AdaptiveChatShellParts parts;
        SceneChatModel *model = &model_;
        std::shared_ptr<SafetyNumberSource> keys;
        // Without either flag keys stays null and the pane gets no key source. With verify alone
        // the source exists but reports an unchanged key.
        if (keyChanged || verify)
            keys = std::make_shared<SceneChangedKey>(keyChanged);
        // The shell may call this after the constructor has returned, so the model pointer and a
        // share of keys are captured by value; a reference to either local would dangle.
        parts.makeChatPane = [model, keys](QWidget *parent, std::function<void()> onClose, bool skip) -> QWidget * {
            KavChatPaneInputs in;
            in.model = model;
            in.safetyNumbers = keys;
            in.onClose = std::move(onClose);
            in.skipEnterAnimation = skip;
            in.rowFactory = KavMessageRow::factory(KavMessageRowEnv{});
            // The program's composer, sending nowhere.
            KavChatComposerServices composer;
            composer.submitMessage = [](QString, std::optional<QString>) { return sendNowhere(); };
            in.makeComposer = kavChatComposerFactory(composer);
            return new KavChatPane(in, parent);
        };
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AdaptiveChatShell(inputs, parts, this));
        setFixedSize(width, height);
    }

protected:
    // Both steps act on widgets the shell has built, and the drag distance needs the width the
    // layout has given the stack by the time of showing. A pane or stack that is not found is
    // passed over.
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        if (verify_) {
            if (auto *pane = findChild<KavChatPane *>())
                pane->openVerify();
        }
        if (!swipe_)
            return;
        // The drag is begun and moved but not ended, which holds the chat in mid-drag. On a stack
        // 600 pixels wide it moves by 240.
        if (auto *stack = findChild<KavPhoneChatStack *>(); stack && stack->isOpen()) {
            stack->beginDrag();
            stack->dragBy(stack->width() * 0.4);
        }
    }

private:
    SceneChatModel model_;
    bool swipe_ = false;
    bool verify_ = false;
};

} // namespace

void registerChatScenes(KavGalleryRegistry &registry)
{
    // Side by side, the middle layout (the pane's shadow on the dimmed roster) and one pane.
    const std::pair<int, int> sizes[] = {{1280, 800}, {900, 700}, {600, 760}};
    for (const auto &[width, height] : sizes) {
        // The builder runs after the loop has moved on, so it keeps its own copies of width and
        // height. The last value gives the entry the same width as the widget, for example 1280
        // for "chat-1280".
        registry.add({QStringLiteral("chat-%1").arg(width),
                      QStringLiteral("An open conversation in the signed-in window at %1 pixels").arg(width),
                      [width = width, height = height](const KavGalleryContext &) -> QWidget * {
                          return new ChatScene(width, height, false);
                      },
                      width});
    }
    registry.add({QStringLiteral("chat-key-change"),
                  QStringLiteral("An open conversation whose peer's key changed: the banner above the messages"),
                  [](const KavGalleryContext &) -> QWidget * { return new ChatScene(1280, 800, true); }, 1280});
    registry.add({QStringLiteral("chat-safety-number"),
                  QStringLiteral("The safety-number panel over the messages of the open conversation, the list "
                                 "still in reach around it"),
                  [](const KavGalleryContext &) -> QWidget * { return new ChatScene(1280, 800, false, false, true); },
                  1280});
    // Uses the single-pane size, since the swipe has an effect only where the shell holds an open
    // KavPhoneChatStack.
    registry.add({QStringLiteral("chat-600-swipe"),
                  QStringLiteral("The single pane's open conversation dragged part of the way back, its shadow on the "
                                 "roster beside it"),
                  [](const KavGalleryContext &) -> QWidget * { return new ChatScene(600, 760, false, true); }, 600});
}

} // namespace varnel::ui
