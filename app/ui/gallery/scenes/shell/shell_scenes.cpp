/*
 * Shows the signed-in shell over a hand-written ChatState, in fixed sizes for three window widths.
 * seededState fills the state once for each scene, ShellScene keeps it in its own StateSource and
 * hands the shell a pointer to that source. No account or network connection is set up here.
 */
#include "varnel/ui/gallery/scenes/shell/shell_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QVBoxLayout>

namespace varnel::ui {

namespace {

// A dozen conversations, a few of them unread, some people online.
ChatState seededState()
{
    // The rows below are aggregate-initialised, so their values must follow this field order: the
    // two flags at the end are online, then fromMe, and swapping them would still compile.
    struct Seed {
        const char *jid;
        const char *name;
        const char *last;
        int unread;
        bool online;
        bool fromMe;
    };
    const Seed seeds[] = {
        {"anna@localhost", "Anna Berg", "Are we still on for Friday?", 2, true, false},
        {"boris@localhost", "Boris", "Sent the slides over", 0, true, true},
        {"carol@localhost", "Carol Diaz", "The build is green again", 5, false, false},
        {"dmitry@localhost", "Dmitry", "ok", 0, false, false},
        {"elena@localhost", "Elena Petrova", "See you at the station", 0, true, false},
        {"fedor@localhost", "Fedor", "Can you check the invite link?", 1, false, false},
        {"galina@localhost", "Galina", "Thanks!", 0, false, true},
        {"ivan@localhost", "Ivan Sokolov", "Here is the article I mentioned", 0, false, false},
        {"julia@localhost", "Julia", "Lunch tomorrow?", 0, true, true},
        {"kirill@localhost", "Kirill", "Pushed the fix", 3, false, false},
        {"lena@localhost", "Lena", "Photo", 0, false, false},
        {"mark@localhost", "Mark", "Good night", 0, false, false},
    };
    ChatState state;
    QList<ChatSession> sessions;
    // A fixed start instead of the current time keeps the data the same on each run.
    qint64 at = 1700000000000;
    for (const Seed &seed : seeds) {
        ChatSession session;
        // Read as Latin-1, one character for each byte, so the table's text must stay ASCII to
        // come out right from a UTF-8 source.
        session.remoteJid = QString::fromLatin1(seed.jid);
        session.displayName = QString::fromLatin1(seed.name);
        session.lastMessage = QString::fromLatin1(seed.last);
        session.lastMessageFromMe = seed.fromMe;
        session.unreadCount = seed.unread;
        session.isOnline = seed.online;
        session.lastActivityAt = at;
        // Each row is 3600000 older than the one before, which makes the table's order newest
        // first: the second row gets 1699996400000.
        at -= 3600000;
        sessions.append(session);
    }
    // The list is complete before it is shared as const; copies of the state then point to this
    // one list instead of copying twelve sessions.
    state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
    state.ownJid = QStringLiteral("me@localhost");
    return state;
}

class ShellScene final : public QWidget {
public:
    ShellScene(int width, int height) : source_(seededState())
    {
        AdaptiveChatShellInputs inputs;
        inputs.state = &source_;
        // Both callbacks are set but do nothing, so the shell has something to call when they are
        // triggered in a picture.
        inputs.closeChat = [] {};
        inputs.openFeedbackChat = [] {};
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AdaptiveChatShell(inputs, {}, this));
        // The layout has no margins, so the shell gets exactly this size.
        setFixedSize(width, height);
    }

private:
    StateSource<ChatState> source_;
};

} // namespace

void registerShellScenes(KavGalleryRegistry &registry)
{
    // Width and height of each window. The scene's name is made from the width alone, so two
    // entries with the same width would get the same name.
    const std::pair<int, int> sizes[] = {{1280, 800}, {900, 700}, {600, 760}};
    for (const auto &[width, height] : sizes) {
        const QString name = QStringLiteral("shell-%1").arg(width);
        registry.add({name, QStringLiteral("The signed-in window at %1 pixels").arg(width),
                      [width = width, height = height](const KavGalleryContext &) -> QWidget * {
                          return new ShellScene(width, height);
                      },
                      width});
    }
}

} // namespace varnel::ui
