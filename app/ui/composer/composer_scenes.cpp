/*
 * Builds two sample pictures for the widget gallery: a column of composers in different states,
 * and the smiley picker. The registry keeps a function per scene, and calling it builds a fresh
 * widget tree at the width the context asks for. The composers are real widgets fed with made-up
 * inputs, a recorder that touches no microphone and an attachment controller whose send hooks are
 * empty. The scene widget has no parent, so it belongs to whoever called the function, and it owns
 * what is inside it.
 */
#include "varnel/ui/composer/composer_scenes.h"

#include "varnel/service/service_async.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_smiley_picker.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QDir>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kMargin = 16;
constexpr int kGap = 12;

// A recorder that is always allowed and starts at once, for the picture of a recording.
class SceneRecorder final : public AudioRecorder {
public:
    QCoro::Task<bool> hasPermission() override { co_return true; }
    QCoro::Task<> start(QString, VoiceRecordingSettings) override { co_return; }
    // No sound is captured, so there is no file to name and the path is empty.
    QCoro::Task<QString> stop() override { co_return QString(); }
    QCoro::Task<> cancel() override { co_return; }
};

// The fill colour is read from the theme at paint time, so the repaint asked for in the
// constructor is enough to follow a theme change.
class SceneBackground : public QWidget {
public:
    SceneBackground() { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().bgBase);
    }
};

ChatMessage sceneMessage(const QString &id, const QString &body, bool outgoing)
{
    ChatMessage message;
    message.localId = id;
    message.stanzaId = id;
    message.body = body;
    message.isOutgoing = outgoing;
    return message;
}

KavComposer *sceneComposer(QWidget *parent, const KavComposerInputs &inputs, const QString &text)
{
    // The composer takes the controller by reference, so the controller has to exist first and is
    // made without a parent. Only hasActiveChat is set among its hooks; send() tests the others
    // before calling them.
    auto *attach = new KavAttachController({[] { return true; }, {}, {}});
    auto recorder = std::make_unique<VoiceRecorder>(std::make_unique<SceneRecorder>(), QDir::tempPath());
    auto *composer = new KavComposer(*attach, {}, std::move(recorder), sorvo::Clock::system(), parent);
    // Ownership passes to the composer. Qt deletes children in the base class destructor, after
    // KavComposer's own destructor has run, so the reference stays valid until then.
    attach->setParent(composer);
    composer->setInputs(inputs);
    if (!text.isEmpty())
        composer->input()->setPlainText(text);
    return composer;
}

QWidget *buildComposerScene(int width)
{
    auto *scene = new SceneBackground;
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kGap);
    KavComposerInputs base;
    base.chatJid = QStringLiteral("mira@example.org");
    base.peerName = QStringLiteral("Mira");
    column->addWidget(sceneComposer(scene, base, {}));
    // The variants start as copies of base, so a change to one state cannot leak into the next
    // composer.
    KavComposerInputs typing = base;
    typing.typingLabel = QStringLiteral("Mira is typing");
    column->addWidget(sceneComposer(scene, typing, QStringLiteral("See you at the station at nine?")));
    KavComposerInputs editing = base;
    editing.editingMessage = sceneMessage(QStringLiteral("e1"), QStringLiteral("The train leaves at 8:40"), true);
    column->addWidget(sceneComposer(scene, editing, {}));
    KavComposerInputs replying = base;
    replying.replyingTo = sceneMessage(QStringLiteral("r1"),
                                       QStringLiteral("Did you get the tickets? The evening ones sell out fast, "
                                                      "so better book them tonight"),
                                       false);
    column->addWidget(sceneComposer(scene, replying, QStringLiteral("Yes, two seats")));
    KavComposer *recording = sceneComposer(scene, base, {});
    column->addWidget(recording);
    // Recording is a state the composer enters by running its coroutine, not one of the inputs,
    // hence the kept pointer and the detached run.
    runDetached(recording->startRecording(), QStringLiteral("[gallery] recording"));
    // The width is fixed before adjustSize(), which can then change only the height.
    scene->setFixedWidth(width);
    scene->adjustSize();
    return scene;
}

QWidget *buildSmileyPickerScene(int width)
{
    auto *scene = new SceneBackground;
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->addWidget(new KavSmileyPicker(scene));
    scene->setFixedWidth(width);
    scene->adjustSize();
    return scene;
}

} // namespace

void registerComposerScenes(KavGalleryRegistry &registry)
{
    registry.add({QStringLiteral("composer"),
                  QStringLiteral("The composer: empty, with text and a typing peer, editing, replying, recording"),
                  [](const KavGalleryContext &ctx) { return buildComposerScene(ctx.width); }});
    registry.add({QStringLiteral("smiley-picker"), QStringLiteral("The smiley picker with both sets"),
                  [](const KavGalleryContext &ctx) { return buildSmileyPickerScene(ctx.width); }});
}

} // namespace varnel::ui
