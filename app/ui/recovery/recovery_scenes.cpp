#include "varnel/ui/recovery/recovery_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"

#include <QLineEdit>
#include <QPainter>

namespace varnel::ui {

namespace {

// The window behind the dialog: a side list and a few bubbles, quiet under the scrim.
class Backdrop final : public QWidget {
public:
    explicit Backdrop(int width)
    {
        setFixedSize(width, kHeight);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At width 900 the list takes 240; at 600 it takes a third, 200, so the chat area keeps at
        // least two thirds.
        constexpr int kSide = 240;
        constexpr int kRow = 58;
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.appBg);
        const int side = std::min(kSide, width() / 3);
        p.fillRect(QRect(0, 0, side, height()), c.bgMuted);
        p.setPen(Qt::NoPen);
        p.setBrush(c.bgSheet);
        for (int y = 16; y + kRow < height(); y += kRow) {
            p.drawEllipse(QRectF(14, y, 34, 34));
            p.drawRoundedRect(QRectF(58, y + 5, side - 84, 8), 4, 4);
            p.drawRoundedRect(QRectF(58, y + 21, (side - 84) * 0.6, 6), 3, 3);
        }
        // Even turns sit on the left at half the chat width, odd ones keep 24 from the right edge
        // at 35%. With a height of 560 the last bubble starts at 476.
        for (int i = 0, y = 28; y + 40 < height(); ++i, y += 56) {
            const qreal w = (width() - side) * (i % 2 ? 0.35 : 0.5);
            const qreal x = i % 2 ? width() - 24 - w : side + 24;
            p.setBrush(i % 2 ? c.selectedBg : c.bubbleInBg);
            p.drawRoundedRect(QRectF(x, y, w, 38), 14, 14);
        }
    }

private:
    static constexpr int kHeight = 560;
};

// Answers false whatever the phrase, which puts the dialog in its failed state without a server.
QCoro::Task<bool> rejectAtOnce(QString)
{
    co_return false;
}

QWidget *buildBackupScene(const KavGalleryContext &ctx)
{
    auto *window = new Backdrop(ctx.width);
    auto *overlay = new KavOverlay(window);
    openRecoveryPhraseBackupDialog(overlay, new RecoveryPhraseBackupDialog("K7QM-2XWP-9RDF-H4TZ-B8NC-6JLV"));
    return window;
}

QWidget *buildRestoreScene(const KavGalleryContext &ctx)
{
    auto *window = new Backdrop(ctx.width);
    auto *overlay = new KavOverlay(window);
    auto *dialog = new RecoveryPhraseRestoreDialog(rejectAtOnce);
    // The field must be filled before submit(), which does nothing on a blank one.
    dialog->field()->setText("K7QM-2XWP-9RDF-H4TZ-B8NC-6JLW");
    dialog->submit();
    openRecoveryPhraseRestoreDialog(overlay, dialog);
    return window;
}

} // namespace

void registerRecoveryScenes(KavGalleryRegistry &registry)
{
    registry.add({"recovery", "The backup dialog with a new recovery phrase over the window", buildBackupScene});
    registry.add(
        {"recovery-restore", "The restore dialog after a recovery phrase that did not work", buildRestoreScene});
}

} // namespace varnel::ui
