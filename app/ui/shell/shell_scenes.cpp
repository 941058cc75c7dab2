/*
 * Offers the signed-in shell to the gallery at three fixed sizes, filled with invented
 * conversations. The registered builder creates a ShellScene, which seeds its own state source
 * first and then hands the shell a pointer to it. The widths fall on either side of the layout
 * limits: 1280 gives the wide arrangement, 900 the tablet one and 600 the single pane.
 */
#include "varnel/ui/shell/shell_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QVBoxLayout>

namespace varnel::ui {

namespace {

// A dozen conversations, a few of them unread.
ChatState seededState()
{
    ChatState state;
    QList<ChatSession> sessions;
    const char *names[] = {"anna",   "boris", "carol", "dmitry", "elena", "fedor",
                           "galina", "ivan",  "julia", "kirill", "lena",  "mark"};
    // Paired with names by index; a further conversation needs an entry in both arrays and a
    // higher loop bound.
    const int unread[] = {2, 0, 5, 0, 0, 1, 0, 0, 0, 3, 0, 0};
    for (int i = 0; i < 12; ++i) {
        ChatSession session;
        session.remoteJid = QString::fromLatin1(names[i]) + QStringLiteral("@localhost");
        session.unreadCount = unread[i];
        // Each session is 3600000 older than the one before, so the list runs newest first. The
        // largest product, 11 * 3600000 = 39600000, still fits an int.
        session.lastActivityAt = 1700000000000 - i * 3600000;
        sessions.append(session);
    }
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
        // Both callbacks do nothing, since no account stands behind the scene.
        inputs.closeChat = [] {};
        inputs.openFeedbackChat = [] {};
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AdaptiveChatShell(inputs, {}, this));
        setFixedSize(width, height);
    }

private:
    StateSource<ChatState> source_;
};

} // namespace

void registerShellScenes(KavGalleryRegistry &registry)
{
    const std::pair<int, int> sizes[] = {{1280, 800}, {900, 700}, {600, 760}};
    for (const auto &[width, height] : sizes) {
        const QString name = QStringLiteral("shell-%1").arg(width);
        // The sizes are captured by copy, so the builder can still run after the local array is
        // gone.
        registry.add({name, QStringLiteral("The signed-in window at %1 pixels").arg(width),
                      [width = width, height = height](const KavGalleryContext &) -> QWidget * {
                          return new ShellScene(width, height);
                      },
                      width});
    }
}

} // namespace varnel::ui
