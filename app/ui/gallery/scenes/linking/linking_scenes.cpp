/*
 * Builds the gallery's pictures of device linking from the real linking widgets, fed with fixed
 * data. The scene functions return a new Backdrop of fixed height with the linking widgets laid
 * out on it, and registerLinkingScenes binds each of them to a name and a description. The offers
 * shown, on the screen, in the panels and in the camera picture, all come from
 * sampleLinkOfferPayload, so they carry the same content. Only the scanner and progress scenes use
 * the context's width, to choose between one and two columns and the height that goes with them.
 */
#include "varnel/ui/gallery/scenes/linking/linking_scenes.h"

#include "varnel/e2e/e2e_linking.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/linking/kav_device_link_choice.h"
#include "varnel/ui/linking/kav_device_link_progress.h"
#include "varnel/ui/linking/kav_device_link_scanner.h"
#include "varnel/ui/linking/kav_encryption_tab.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/kav_qr.h"
#include "varnel/ui/linking/kav_qr_scanning.h"
#include "varnel/ui/linking/link_device_screen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kScreenHeight = 760;
constexpr int kShortHeight = 560;
constexpr int kSceneMargin = 24;

// A scene of a fixed height at the gallery's width, on the desktop background.
class Backdrop final : public QWidget {
public:
    // Only the height is fixed; the width stays free for whatever holds the scene. The height is
    // also kept in height_, because sizeHint has to name it.
    explicit Backdrop(int height) : height_(height)
    {
        kavRepaintOnThemeChange(this);
        setFixedHeight(height);
    }
    // Returns the present width, so the hint never asks for a different one.
    QSize sizeHint() const override { return QSize(width(), height_); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The background is requested for the whole widget, not the exposed part, so a partial
        // repaint matches what is already on screen.
        painter.fillRect(rect(), kav().desktopBg(QRectF(rect())));
    }

private:
    int height_;
};

// Without an offer setQrPayload is never called, and the screen stays as it was constructed, which
// is the waiting scene. The margins are zero so that the screen fills the backdrop: the height
// passed in is the height its card has to fit.
QWidget *screenScene(int height, bool withOffer)
{
    auto *backdrop = new Backdrop(height);
    auto *layout = new QHBoxLayout(backdrop);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *screen = new LinkDeviceScreen({}, UiLanguage::English, backdrop);
    if (withOffer)
        screen->setQrPayload(sampleLinkOfferPayload());
    layout->addWidget(screen);
    return backdrop;
}

// A camera that shows one picture: a desk with the other device's code on it.
class StillCamera final : public KavQrFrameSource {
public:
    // Paints the frame and emits it before returning, once per start. A receiver therefore has to
    // be connected before it calls start, or it misses the only picture.
    void start() override
    {
        QImage frame(640, 800, QImage::Format_RGB32);
        frame.fill(kav().bgStrong);
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kav().bgElevated);
        // The card is centred in the 640 by 800 frame: 150 + 340 / 2 = 320 across and 170 + 460 /
        // 2 = 400 down. A code 240 wide drawn at x = 200 has its centre at 320 too.
        painter.drawRoundedRect(QRectF(150, 170, 340, 460), 28, 28);
        painter.drawImage(QPoint(200, 270),
                          renderQr(sampleLinkOfferPayload(), 240, QColor::fromRgba(KavQrMetrics::kPaper)));
        // Ends the painting before the image is handed out, so receivers get a finished picture
        // with no painter active on it.
        painter.end();
        emit frameArrived(frame);
    }
    // Nothing keeps running after start returns, so there is nothing to stop.
    void stop() override {}
};

QWidget *scannerScene(int width)
{
    // Side by side where both cards fit, else one above the other.
    constexpr int kTwoColumns = 760;
    // From 760 up the cards share row 0 in a scene 560 high. Below that, at 700 for example, the
    // second card moves to row 1, column 0 and the scene grows to 1040.
    const bool columns = width >= kTwoColumns;
    auto *backdrop = new Backdrop(columns ? 560 : 1040);
    auto *grid = new QGridLayout(backdrop);
    grid->setContentsMargins(kSceneMargin, kSceneMargin, kSceneMargin, kSceneMargin);
    grid->setSpacing(kSceneMargin);
    // The camera's reader would report the code and close the scanner at once; the picture
    // shows the moment before, so the scanner here never reads.
    auto *camera = new KavDeviceLinkScanner({}, {}, new StillCamera, UiLanguage::English, backdrop);
    // This silences only what the reader itself emits; the frame is a signal of the StillCamera, a
    // separate object. Nothing lifts the block, so it lasts as long as the scene.
    camera->reader()->blockSignals(true);
    auto *noCamera = new KavDeviceLinkScanner({}, {}, nullptr, UiLanguage::English, backdrop);
    grid->addWidget(camera, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    grid->addWidget(noCamera, columns ? 0 : 1, columns ? 1 : 0, Qt::AlignTop | Qt::AlignHCenter);
    return backdrop;
}

QWidget *progressScene(int width)
{
    // Two dialogs a row where they fit side by side, else one column.
    constexpr int kTwoColumns = 840;
    // The column count also sets the height: four dialogs make two rows in 520, or four rows in
    // 900. Adding a value below means checking both heights.
    const int columns = width >= kTwoColumns ? 2 : 1;
    auto *backdrop = new Backdrop(columns == 2 ? 520 : 900);
    auto *grid = new QGridLayout(backdrop);
    grid->setContentsMargins(kSceneMargin, kSceneMargin, kSceneMargin, kSceneMargin);
    grid->setSpacing(kSceneMargin);
    // Only the preparing entry carries counts, and only the failed one names a failure.
    const E2eLinkProgress values[] = {
        {E2eLinkPhase::preparing, 3, 10, E2eLinkFailure::none},
        {E2eLinkPhase::restoring, 0, 0, E2eLinkFailure::none},
        {E2eLinkPhase::done, 0, 0, E2eLinkFailure::none},
        {E2eLinkPhase::failed, 0, 0, E2eLinkFailure::noBackup},
    };
    int index = 0;
    for (const E2eLinkProgress &value : values) {
        auto *dialog = new KavDeviceLinkProgressDialog(UiLanguage::English, backdrop);
        dialog->setProgress(value);
        // Fills the grid row by row. With two columns, index 3 lands in row 1, column 1; with one
        // column, it lands in row 3, column 0.
        grid->addWidget(dialog, index / columns, index % columns, Qt::AlignTop);
        ++index;
    }
    return backdrop;
}

// Both panels get the same payload. The first is left as constructed and shows the offer, the
// second is moved on by setProgress. The stretches at both ends keep the pair centred.
QWidget *panelScene()
{
    auto *backdrop = new Backdrop(440);
    auto *row = new QHBoxLayout(backdrop);
    row->setContentsMargins(kSceneMargin, kSceneMargin, kSceneMargin, kSceneMargin);
    row->addStretch(1);
    row->addWidget(new KavDeviceLinkPanel(sampleLinkOfferPayload(), {}, UiLanguage::English, backdrop), 0,
                   Qt::AlignTop);
    auto *running = new KavDeviceLinkPanel(sampleLinkOfferPayload(), {}, UiLanguage::English, backdrop);
    running->setProgress({E2eLinkPhase::preparing, 42, 128, E2eLinkFailure::none});
    row->addWidget(running, 0, Qt::AlignTop);
    row->addStretch(1);
    return backdrop;
}

// The sheet that "Link a device…" opens at the bottom of the window.
QWidget *linkDeviceEntryScene()
{
    auto *backdrop = new Backdrop(420);
    auto *column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Takes all the spare height, which pushes the sheet down to the bottom edge.
    column->addStretch(1);
    auto *sheetRow = new QHBoxLayout;
    sheetRow->addStretch(1);
    auto *sheet = new KavDeviceLinkChoiceSheet(UiLanguage::English, backdrop);
    // Between two stretches the sheet would get only its hinted width. It is fixed at
    // kSheetMaxWidth, or at its own hint if that is larger, so that its texts are not squeezed.
    sheet->setFixedWidth(qMax(sheet->sizeHint().width(), KavOverlayMetrics::kSheetMaxWidth));
    sheetRow->addWidget(sheet);
    sheetRow->addStretch(1);
    column->addLayout(sheetRow);
    return backdrop;
}

} // namespace

// The text goes through LinkingOffer's own encoder instead of being a literal, so it follows the
// format the linking code produces. The fields are constants and nothing is generated here.
QString sampleLinkOfferPayload()
{
    e2e::LinkingOffer offer;
    offer.rid = 1734220800123;
    offer.c = QStringLiteral("m2C5yq0oKXv3Qw8fWk1bE7tLr9sHjPzU4nAdGcVxYiO");
    offer.e = QStringLiteral("Zp8Kq2wLr5tYv1xN3bM6cJ9dF4gH7jS0aQeUiOlRkTz");
    offer.eph = QStringLiteral("4hX2yVb9Qm1Lk7Rt3Wp6Zs8Nc0Fd5Gj2Ha4Ke7Uo9Iw=");
    offer.s = QStringLiteral("Tq3Vx8Bn1Mk6Lr2Pz9Wc4Yf7Hd0Gs5Ja3Ke8Uo1Iy6E=");
    return offer.toQrPayload();
}

void registerLinkingScenes(KavGalleryRegistry &registry)
{
    registry.add({QStringLiteral("link-device"), QStringLiteral("The link-device screen showing this device's offer"),
                  [](const KavGalleryContext &) { return screenScene(kScreenHeight, true); }});
    registry.add({QStringLiteral("link-device-waiting"),
                  QStringLiteral("The link-device screen before the offer exists: a spinner in the code's place"),
                  [](const KavGalleryContext &) { return screenScene(kScreenHeight, false); }});
    // The same builder as the first scene; only the height differs, 560 instead of 760.
    registry.add({QStringLiteral("link-device-short"),
                  QStringLiteral("The link-device screen in a window too short for its card: the card shrinks"),
                  [](const KavGalleryContext &) { return screenScene(kShortHeight, true); }});
    registry.add({QStringLiteral("link-device-progress"),
                  QStringLiteral("The \"Link a device…\" dialog uploading, restoring, done and failed"),
                  [](const KavGalleryContext &context) { return progressScene(context.width); }});
    registry.add({QStringLiteral("link-device-panel"),
                  QStringLiteral("The device-link panel with its offer, and once linking runs"),
                  [](const KavGalleryContext &) { return panelScene(); }});
    registry.add({QStringLiteral("link-device-entry"),
                  QStringLiteral("The sheet that \"Link a device…\" opens to ask for a side"),
                  [](const KavGalleryContext &) { return linkDeviceEntryScene(); }});
    registry.add({QStringLiteral("link-device-scanner"),
                  QStringLiteral("The scanner over a camera picture, and without a camera"),
                  [](const KavGalleryContext &context) { return scannerScene(context.width); }});
}

} // namespace varnel::ui
