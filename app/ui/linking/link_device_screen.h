#pragma once
// The full-window screen of a device that signed in to an account whose keys live on another
// device. It shows this device's link offer as a QR code for a signed-in device to scan (a
// spinner of the same size until the offer exists), and three ways out: scan the other
// device's code instead, restore the keys with the recovery code, or sign out.
//
// A view: the root hands it the offer's QR text when it arrives and the three callbacks, and
// owns everything else. Its look matches the sign-in screen: a centred card on the desktop
// background, as wide as the window less 20 px each side up to 384 px, and shrunk as a whole
// when the window is too short for it (never grown).

#include "varnel/ui/controls/ui_language.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace varnel::ui {

class KavQrBox;
class KavLoginWordmark;
class KavLinkTextButton;

struct LinkDeviceScreenActions {
    std::function<void()> onSignOut;
    // Each gets the screen, the context a dialog opens over.
    std::function<void(QWidget *screen)> onScanInstead;
    std::function<void(QWidget *screen)> onRestoreFromPhrase;
};

class LinkDeviceScreen final : public QWidget {
    Q_OBJECT
public:
    LinkDeviceScreen(LinkDeviceScreenActions actions, UiLanguage language, QWidget *parent = nullptr);

    // The offer's QR text; none (or empty) until the offer exists.
    void setQrPayload(const std::optional<QString> &payload);
    std::optional<QString> qrPayload() const;

    QWidget *card() const;
    // How much the card is shrunk: 1 when the window has room for it.
    qreal cardScale() const { return scale_; }
    KavQrBox *qrBox() const { return qr_; }
    QAbstractButton *scanButton() const;
    QAbstractButton *restoreButton() const;
    QAbstractButton *signOutButton() const;
    QLabel *headingLabel() const { return heading_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Card;

    void placeCard();
    void applyScale(qreal scale);
    int naturalCardHeight(int width);

    LinkDeviceScreenActions actions_;
    qreal scale_ = 1;
    Card *card_;
    QWidget *logo_;
    KavLoginWordmark *wordmark_;
    QLabel *heading_;
    QLabel *instructions_;
    KavQrBox *qr_;
    QLabel *scanPrompt_;
    KavLinkTextButton *scan_;
    QLabel *restorePrompt_;
    KavLinkTextButton *restore_;
    KavLinkTextButton *signOut_;
    QVBoxLayout *column_;
};

} // namespace varnel::ui
