#pragma once
// The progress of a device link as the user sees it (both sides of a link):
//
// - KavDeviceLinkProgressBody turns one E2eLinkProgress into a status text, an indeterminate bar
//   and a note while linking runs, and an "n/m" counter while the history backup is uploaded;
// - KavDeviceLinkProgressDialog is the "Link a device…" dialog around the body, with an "OK"
//   only once linking has finished or failed: until then neither a tap outside nor Escape
//   closes it;
// - KavDeviceLinkPanel shows the offer's QR code while the link is idle and the progress body
//   in its place in every other phase, and back again should the link return to idle.
//
// They own no account state: they show the value they are given, or follow a progress notifier
// (the service's linkProgress()) through watch(). GUI thread only.

#include "varnel/service/e2e/e2e_link_state.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_dialog_frame.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QStackedLayout;

namespace varnel::ui {

class KavLinkTextButton;
class KavOverlay;
class KavQrBox;
class KavRoute;
class KavGlossyButton;

// The status line of a progress value.
QString kavLinkStatusText(const E2eLinkProgress &progress, UiLanguage language);
// "done/total" while the backup is uploaded and its size is known; none otherwise.
std::optional<QString> kavLinkCounterText(const E2eLinkProgress &progress);
// Linking has ended, one way or the other.
bool kavLinkFinished(E2eLinkPhase phase);

// The thin bar that runs while the phase gives no measure of how far it is.
class KavIndeterminateBar final : public QWidget {
    Q_OBJECT
public:
    explicit KavIndeterminateBar(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class KavDeviceLinkProgressBody final : public QWidget {
    Q_OBJECT
public:
    explicit KavDeviceLinkProgressBody(UiLanguage language, QWidget *parent = nullptr);

    void setProgress(const E2eLinkProgress &progress);
    const E2eLinkProgress &progress() const { return progress_; }

    QLabel *statusLabel() const { return status_; }
    QWidget *bar() const { return bar_; }
    QLabel *counterLabel() const { return counter_; }
    QLabel *noteLabel() const { return note_; }

private:
    UiLanguage language_;
    E2eLinkProgress progress_;
    QLabel *status_;
    QWidget *barGap_;
    KavIndeterminateBar *bar_;
    QWidget *counterGap_;
    QLabel *counter_;
    QWidget *noteGap_;
    QLabel *note_;
};

class KavDeviceLinkProgressDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    explicit KavDeviceLinkProgressDialog(UiLanguage language, QWidget *parent = nullptr);

    void setProgress(const E2eLinkProgress &progress);
    // Follows the notifier from now on (its current value at once) for as long as both live.
    void watch(const E2eLinkProgressNotifier *notifier);
    // "OK" runs this; the holder closes the dialog.
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    KavDeviceLinkProgressBody *body() const { return body_; }
    QAbstractButton *okButton() const;
    // The dialog may be closed now: linking has finished or failed.
    bool closable() const;

signals:
    void closableChanged(bool closable);

private:
    KavDeviceLinkProgressBody *body_;
    KavGlossyButton *ok_;
    std::function<void()> onClose_;
    QMetaObject::Connection watching_;
};

// Opens the dialog on the overlay, following `notifier`: a tap outside never closes it, Escape
// and "OK" only once linking has ended. The route closes with no result.
KavRoute *showKavDeviceLinkProgressDialog(KavOverlay *overlay, const E2eLinkProgressNotifier *notifier,
                                          UiLanguage language);

class KavDeviceLinkPanel final : public QWidget {
    Q_OBJECT
public:
    KavDeviceLinkPanel(const QString &payload, std::function<void()> onClose, UiLanguage language,
                       QWidget *parent = nullptr);

    void setProgress(const E2eLinkProgress &progress);
    void watch(const E2eLinkProgressNotifier *notifier);

    // True while the offer's code is shown (the link is idle).
    bool showsOffer() const;
    KavQrBox *qrBox() const { return qr_; }
    KavDeviceLinkProgressBody *progressBody() const { return body_; }
    QAbstractButton *cancelButton() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> onClose_;
    QStackedLayout *stack_;
    QWidget *offer_;
    KavQrBox *qr_;
    KavLinkTextButton *cancel_;
    KavDeviceLinkProgressBody *body_;
    QMetaObject::Connection watching_;
};

} // namespace varnel::ui
