/*
 * Shows in-app notification cards over a sketched chat window. Scene joins a notification model to
 * the real overlay host and puts the sketch underneath; buildNotificationScene picks a scene by
 * name and feeds messages to the model, from which the host makes the cards. The names are
 * constants shared by the description, the list and the builder, so a new scene needs an entry in
 * all three. Registration walks the list and defers the building until the gallery asks for it.
 */
#include "varnel/ui/gallery/scenes/notifications/notification_scenes.h"

#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/notifications/notification_card.h"
#include "varnel/ui/notifications/notification_overlay_host.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

// A quiet sketch of a chat window behind the cards: a side list and a few message bubbles.
class BackdropWidget final : public QWidget {
public:
    BackdropWidget() { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        constexpr int kSide = 220;
        constexpr int kRow = 56;
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.bgBase);
        // The side list is 220 wide but never more than a third of the window: 600 gives 200, 900
        // gives 220.
        const int side = std::min(kSide, width() / 3);
        p.fillRect(QRect(0, 0, side, height()), c.bgMuted);
        p.setPen(Qt::NoPen);
        p.setBrush(c.bgSheet);
        // Draws only rows that fit whole. At a height of 300 they start at 16, 72, 128, 184 and
        // 240; the next would end at 352.
        for (int y = 16; y + kRow < height(); y += kRow) {
            p.drawEllipse(QRectF(14, y, 32, 32));
            p.drawRoundedRect(QRectF(56, y + 4, side - 80, 8), 4, 4);
            p.drawRoundedRect(QRectF(56, y + 20, (side - 80) * 0.6, 6), 3, 3);
        }
        // The bubbles stay in the upper half, which leaves the area behind the cards quiet. At a
        // height of 300 only those at 24 and 76 fit. Even ones are wide and on the left, odd ones
        // narrower and on the right, like two people talking.
        for (int i = 0, y = 24; y + 40 < height() / 2; ++i, y += 52) {
            const qreal w = (width() - side) * (i % 2 ? 0.35 : 0.5);
            const qreal x = i % 2 ? width() - 24 - w : side + 24;
            p.drawRoundedRect(QRectF(x, y, w, 36), 14, 14);
        }
    }
};

class Scene final : public QWidget {
public:
    explicit Scene(int height) : model_(nullptr), height_(height)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        host_ = new NotificationOverlayHost(model_);
        // With reduced motion the cards need no entrance animation, so a picture taken early shows
        // them in place.
        host_->setReducedMotion(true);
        // addCornerDialog later fetches this widget through the host's child() and builds on it.
        host_->setChild(new BackdropWidget);
        layout->addWidget(host_);
        setFixedHeight(height);
    }

    // The hint keeps the present width and names the fixed height, so only the width is open.
    QSize sizeHint() const override { return QSize(width(), height_); }

    InAppNotifications &model() { return model_; }
    NotificationOverlayHost &host() { return *host_; }

private:
    InAppNotifications model_;
    NotificationOverlayHost *host_ = nullptr;
    int height_;
};

const QString kSingle = QStringLiteral("notification-card");
const QString kStack = QStringLiteral("notification-stack");
const QString kEdges = QStringLiteral("notification-edges");
const QString kBurst = QStringLiteral("notification-burst");

// A dialog in the bottom-right corner, as a narrow window leaves it: its buttons stay clear.
void addCornerDialog(Scene *scene)
{
    // This is the sketch that Scene's constructor set, and it has no layout of its own yet. A
    // widget takes only one layout, so this may be called once per scene.
    auto *backdrop = scene->host().child();
    auto *frame = new KavDialogFrame(QStringLiteral("Options"), backdrop);
    frame->setMessage(QStringLiteral("The cards stand above the buttons that end this dialog."));
    frame->actions()->addWidget(new KavGlossyButton(QStringLiteral("Cancel"), frame));
    frame->actions()->addWidget(new KavGlossyButton(QStringLiteral("OK"), frame));
    auto *layout = new QVBoxLayout(backdrop);
    // The stretch pushes the dialog to the bottom and the alignment to the right, into the corner
    // where the cards appear.
    layout->addStretch();
    layout->addWidget(frame, 0, Qt::AlignRight);
}

} // namespace

// An unknown name gives an empty text, where buildNotificationScene gives null.
QString notificationSceneDescription(const QString &name)
{
    if (name == kSingle)
        return QStringLiteral("One in-app notification card in the window's corner");
    if (name == kStack)
        return QStringLiteral("Three cards with one queued, and the Hide all chip");
    if (name == kEdges)
        return QStringLiteral("Blank, emoji and long names, markup shown as text, Ukrainian chip");
    if (name == kBurst)
        return QStringLiteral("A burst of one chat as one card that counts, above a dialog's buttons");
    return {};
}

// The order here is the order in which the scenes are registered.
QStringList notificationSceneNames()
{
    return {kSingle, kStack, kEdges, kBurst};
}

// Returns a new widget without a parent, or null for an unknown name. The heights differ because
// each scene leaves room for its own pile of cards.
QWidget *buildNotificationScene(const QString &name, int width)
{
    Scene *scene = nullptr;
    if (name == kSingle) {
        scene = new Scene(300);
        scene->model().show(QStringLiteral("Are we still on for the harbour walk at six?"), QStringLiteral("m1"),
                            QStringLiteral("mira@example.org"), QStringLiteral("Mira Kovalenko"));
    } else if (name == kStack) {
        // Four messages from four addresses: three become cards and the last, which says so in its
        // text, waits in the queue.
        scene = new Scene(460);
        scene->model().show(QStringLiteral("Sent the slides, have a look when you can."), QStringLiteral("m1"),
                            QStringLiteral("oleg@example.org"), QStringLiteral("Oleg"));
        scene->model().show(QStringLiteral("Photo"), QStringLiteral("m2"), QStringLiteral("anna@example.org"),
                            QStringLiteral("Anna Berg"));
        scene->model().show(
            QStringLiteral("Build 412 is green again. The flaky upload test was a clock in the wrong place."),
            QStringLiteral("m3"), QStringLiteral("ci@example.org"), QStringLiteral("Release train"));
        scene->model().show(QStringLiteral("Queued"), QStringLiteral("m4"), QStringLiteral("q@example.org"),
                            QStringLiteral("Queued"));
    } else if (name == kEdges) {
        scene = new Scene(460);
        // Set before the messages arrive, so the cards and the chip are made in this language from
        // the start.
        scene->host().setLanguage(QStringLiteral("uk"));
        // A name of spaces only is not an empty string, so this checks that blank names count as
        // missing.
        scene->model().show(QStringLiteral("(no name: the avatar shows a question mark)"), QStringLiteral("m1"),
                            QStringLiteral("x@example.org"), QStringLiteral("   "));
        scene->model().show(QStringLiteral("🎉 Congratulations! The whole team signed the card, see you all "
                                           "at the party on Friday evening, bring snacks and good stories"),
                            QStringLiteral("m2"), QStringLiteral("party@example.org"),
                            QStringLiteral("🎉 Friday party planning committee of the fourth floor"));
        // The tags and the entity have to appear letter by letter; if they were interpreted, the
        // words would turn bold or lose characters.
        scene->model().show(QStringLiteral("<b>not bold</b> &amp; not markup"), QStringLiteral("m3"),
                            QStringLiteral("z@example.org"), QStringLiteral("élodie"));
    } else if (name == kBurst) {
        scene = new Scene(520);
        // The dialog is in place before the first message, so the cards find the buttons they have
        // to keep clear of.
        addCornerDialog(scene);
        scene->model().show(QStringLiteral("Lunch?"), QStringLiteral("m1"), QStringLiteral("anna@example.org"),
                            QStringLiteral("Anna Berg"));
        // All 37 come from one address with different ids, d1 to d37, so they gather in one
        // counting card, while the message before them from another address keeps its own.
        for (int i = 1; i <= 37; ++i)
            scene->model().show(QStringLiteral("Deploy step %1 of 37 passed").arg(i), QStringLiteral("d%1").arg(i),
                                QStringLiteral("ci@example.org"),
                                QStringLiteral("Release train of the platform team, nightly"));
    } else {
        // No scene has been created on this path, so there is nothing to delete.
        return nullptr;
    }
    // The constructor has already fixed the height, so this only sets the width.
    scene->resize(width, scene->height());
    return scene;
}

void registerNotificationScenes(KavGalleryRegistry &registry)
{
    for (const QString &name : notificationSceneNames()) {
        // The name is captured by value, because the list it comes from is a temporary that is
        // gone when the gallery runs the function.
        registry.add({name, notificationSceneDescription(name), [name](const KavGalleryContext &context) -> QWidget * {
                          return buildNotificationScene(name, context.width);
                      }});
    }
}

} // namespace varnel::ui
