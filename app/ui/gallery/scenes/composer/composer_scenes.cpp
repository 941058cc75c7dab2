/*
 * Pictures the message composer in seven states, the sheet for pasted pictures, the plus menu and
 * the smiley picker. sceneComposer() joins an attachment controller, a voice recorder over
 * SceneRecorder and the program's KavComposer, then applies inputs, text and staged files.
 * sceneFiles() supplies those files by drawing and writing them to a folder in the temp directory.
 * The scenes stand on a SceneBackground, which follows the theme, and take their width from the
 * gallery.
 */
#include "varnel/ui/gallery/scenes/composer/composer_scenes.h"

#include "sorvo/async/detached.h"
#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/kav_attach_bar.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_paste_overlay.h"
#include "varnel/ui/composer/kav_plus_menu.h"
#include "varnel/ui/composer/kav_smiley_picker.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kMargin = 16;
constexpr int kGap = 12;
// The paste scene has no layout to derive a height from, so it needs a fixed one.
constexpr int kPasteSceneHeight = 560;

// A recorder that is always allowed and starts at once, for the picture of a recording.
class SceneRecorder final : public AudioRecorder {
public:
    // Answers without a prompt and without touching a microphone, so the composer reaches its
    // recording state on a machine that has none.
    QCoro::Task<bool> hasPermission() override { co_return true; }
    QCoro::Task<> start(QString, VoiceRecordingSettings) override { co_return; }
    QCoro::Task<QString> stop() override { co_return QString(); }
    QCoro::Task<> cancel() override { co_return; }
};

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

// One id serves as both localId and stanzaId.
ChatMessage sceneMessage(const QString &id, const QString &body, bool outgoing)
{
    ChatMessage message;
    message.localId = id;
    message.stanzaId = id;
    message.body = body;
    message.isOutgoing = outgoing;
    return message;
}

// Two photos and a document, made here: a dusk sky over hills and a sea at noon.
QList<AttachPick> sceneFiles()
{
    // The folder and file names are fixed, so each call overwrites the files of the one before and
    // the paths stay the same.
    const QString dir = QDir::temp().filePath(QStringLiteral("varnel-gallery-attach"));
    QDir().mkpath(dir);
    auto landscape = [&](const QString &name, QColor top, QColor bottom, QColor ground) {
        QImage image(480, 320, QImage::Format_RGB32);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, 320);
        sky.setColorAt(0, top);
        sky.setColorAt(1, bottom);
        p.fillRect(image.rect(), sky);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 244, 214));
        p.drawEllipse(QPointF(150, 110), 34, 34);
        p.setBrush(ground);
        QPainterPath hills;
        // The outline runs left to right along the hilltops, then down to both bottom corners, so
        // the fill covers the ground to the lower edge.
        hills.moveTo(0, 240);
        hills.cubicTo(120, 180, 220, 260, 320, 220);
        hills.cubicTo(400, 190, 440, 230, 480, 210);
        hills.lineTo(480, 320);
        hills.lineTo(0, 320);
        p.drawPath(hills);
        // Painting ends before the image is read for saving.
        p.end();
        const QString path = dir + QLatin1Char('/') + name;
        image.save(path);
        return path;
    };
    const QString dusk =
        landscape(QStringLiteral("dusk.png"), QColor(56, 64, 128), QColor(238, 150, 110), QColor(40, 60, 70));
    const QString noon =
        landscape(QStringLiteral("coast.png"), QColor(90, 170, 230), QColor(200, 230, 245), QColor(60, 140, 90));
    const QString doc = dir + QStringLiteral("/itinerary.pdf");
    QFile file(doc);
    // Nine bytes are enough for a file that is staged by name and not opened as a document. If it
    // cannot be opened for writing, its path is still returned.
    if (file.open(QIODevice::WriteOnly))
        file.write("%PDF-1.4\n");
    // The size in device pixels, rounded up so a fractional screen ratio does not leave the
    // thumbnail short: 82.5 becomes 83. Both photos are scaled here, ahead of the bar that shows
    // them.
    const int side = int(std::ceil(KavAttachBarMetrics::kThumb * qApp->devicePixelRatio()));
    KavThumbnailCache::scaleNow(dusk, side);
    KavThumbnailCache::scaleNow(noon, side);
    return {AttachPick{dusk}, AttachPick{noon}, AttachPick{doc}};
}

// Builds one composer under parent. An empty text or an empty list of files skips its step; the
// first two files are staged together, then the caption is set, then the rest follows.
KavComposer *sceneComposer(QWidget *parent, const KavComposerInputs &inputs, const QString &text,
                           const QList<AttachPick> &staged = {})
{
    auto *attach = new KavAttachController({[] { return true; }, {}, {}});
    auto recorder = std::make_unique<VoiceRecorder>(std::make_unique<SceneRecorder>(), QDir::tempPath());
    auto *composer = new KavComposer(*attach, {}, std::move(recorder), sorvo::Clock::system(), parent);
    // The controller has to exist before the composer that refers to it, so it is made without a
    // parent and handed over here; the composer then deletes it with its other children.
    attach->setParent(composer);
    composer->setInputs(inputs);
    // Skipped for an empty text, so the editing composer keeps whatever setInputs() put in its
    // field.
    if (!text.isEmpty())
        composer->input()->setPlainText(text);
    if (!staged.isEmpty()) {
        attach->stage(staged.mid(0, 2));
        attach->setCaption(QStringLiteral("The view from the pass"));
        // Of three files this adds the document to the two photos; of two it stages an empty list.
        attach->stage(staged.mid(2));
    }
    return composer;
}

// Stacks the composers, each from its own copy of base where a field differs, so one state does
// not leak into the next.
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
    // This builder is no coroutine and cannot await the task, so the task runs detached;
    // SceneRecorder grants and starts without a wait.
    sorvo::runDetached(recording->startRecording(), QStringLiteral("[gallery] recording"));
    KavComposerInputs album = base;
    column->addWidget(sceneComposer(scene, album, {}, sceneFiles().mid(0, 2)));
    column->addWidget(sceneComposer(scene, base, {}, sceneFiles()));
    scene->setFixedWidth(width);
    // Comes after the width is fixed, so the height fits the contents at that width.
    scene->adjustSize();
    return scene;
}

// The sheet over a pasted picture: two pictures staged, a caption typed, the send orb.
QWidget *buildPasteSheetScene(int width)
{
    auto *scene = new SceneBackground;
    scene->setFixedSize(width, kPasteSceneHeight);
    auto *attach = new KavAttachController({[] { return true; }, {}, {}});
    attach->setParent(scene);
    // The pictures and the caption are staged before the sheet is made, so it opens on a filled
    // controller.
    attach->stage(sceneFiles().mid(0, 2));
    attach->setCaption(QStringLiteral("The view from the pass"));
    auto *sheet = new KavPasteOverlay(*attach, scene);
    sheet->show();
    return scene;
}

QWidget *buildPlusMenuScene(int width)
{
    auto *scene = new SceneBackground;
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    auto *menu = new KavPlusMenu(UiLanguage::English, scene);
    // Left alignment lets the menu keep its own width and not stretch across the column.
    column->addWidget(menu, 0, Qt::AlignLeft);
    scene->setFixedWidth(width);
    scene->adjustSize();
    return scene;
}

QWidget *buildSmileyPickerScene(int width)
{
    auto *scene = new SceneBackground;
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    // Added without an alignment, so the picker fills the column: at a scene width of 600 it gets
    // 568, less 16 on each side.
    column->addWidget(new KavSmileyPicker(scene));
    scene->setFixedWidth(width);
    scene->adjustSize();
    return scene;
}

} // namespace

void registerComposerScenes(KavGalleryRegistry &registry)
{
    // These entries name no width of their own; the builders use the one in the context.
    registry.add({QStringLiteral("composer"),
                  QStringLiteral("The composer: empty, with text and a typing peer, editing, replying, recording, "
                                 "an album with its caption, a mixed set of files"),
                  [](const KavGalleryContext &ctx) { return buildComposerScene(ctx.width); }});
    registry.add({QStringLiteral("paste-sheet"),
                  QStringLiteral("The sheet over a pasted picture: the preview with a count of the others, the "
                                 "caption and the send orb"),
                  [](const KavGalleryContext &ctx) { return buildPasteSheetScene(ctx.width); }});
    registry.add({QStringLiteral("plus-menu"), QStringLiteral("The composer's plus menu: voice message, image, file"),
                  [](const KavGalleryContext &ctx) { return buildPlusMenuScene(ctx.width); }});
    registry.add({QStringLiteral("smiley-picker"), QStringLiteral("The smiley picker with both sets"),
                  [](const KavGalleryContext &ctx) { return buildSmileyPickerScene(ctx.width); }});
}

} // namespace varnel::ui
