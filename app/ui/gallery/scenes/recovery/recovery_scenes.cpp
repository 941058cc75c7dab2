/*
 * Builds the two recovery-phrase scenes for the gallery: a backdrop 240 pixels high, an overlay on
 * it, and a dialog opened through that overlay. The backup dialog just shows its phrase; the
 * restore dialog is filled in and submitted against a check that says no, so it opens after a
 * refused try.
 */
#include "varnel/ui/gallery/scenes/recovery/recovery_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"

#include <QLineEdit>
#include <QPainter>

namespace varnel::ui {

namespace {

// Has no co_await, so the refusal is ready without a turn of the event loop.
QCoro::Task<bool> rejectAtOnce(QString)
{
    co_return false;
}

QWidget *buildBackupScene(const KavGalleryContext &ctx)
{
    auto *window = new KavGalleryBackdrop(ctx.width, 240);
    auto *overlay = new KavOverlay(window);
    openRecoveryPhraseBackupDialog(overlay, new RecoveryPhraseBackupDialog("K7QM-2XWP-9RDF-H4TZ-B8NC-6JLV"));
    return window;
}

QWidget *buildRestoreScene(const KavGalleryContext &ctx)
{
    auto *window = new KavGalleryBackdrop(ctx.width, 240);
    auto *overlay = new KavOverlay(window);
    auto *dialog = new RecoveryPhraseRestoreDialog(rejectAtOnce);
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
