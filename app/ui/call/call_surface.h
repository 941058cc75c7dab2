#pragma once
// CallSurface: the call as the window shows it, over everything else, for every state of the
// call controller from the first ring to the end (it leaves 1.1 s after the end, when the
// controller is idle again).
//
// One long-lived widget over the signed-in window's content, arranged by the window's width:
// - below 768 px the call fills the window as a sheet (a minimised call is expanded again: the
//   sheet has no strip);
// - from 768 to 1023 px a 400 px card, centred over the window dimmed and blurred; the picture
//   behind is grabbed once per call, never per frame;
// - from 1024 px a 340 px card without backdrop that the user drags anywhere inside the window
//   (a resized window pulls it back inside); a minimised call is a strip of the head row and
//   the controls.
// Only the card takes input in the floating layout; the window around it stays usable.
//
// The call is the window's top layer. In a window with an overlay layer (kav_overlay.h) the
// surface lives beside that layer, over `host`'s area, rather than inside `host`: when it appears
// (a call rings, or one starts) it rises above every dialog, palette and sheet open then, and it
// stays above them, toasts included, while they close or others come and go. What the person
// opens once the call shows (the card's own safety-number panel, the palette) opens above it,
// until it closes. Keyboard focus inside a route the call now covers moves to the card, from
// where Tab reaches its controls; it goes back when the call leaves.
//
// Actions go to the account's call session, or to the controller alone where there is none
// (the rail's demo call): Answer, Decline and End; Mute, Speaker and Minimise go to the
// controller. A tap on a key chip opens the safety-number panel for the peer over the window.
// The tones follow the surface: ringtone while an incoming call rings here, ringback while an
// outgoing one rings, silence otherwise.
//
// The peer's name is shown as plain text. GUI thread only.

#include "varnel/calls/call_state.h"
#include "varnel/ui/call/call_view_state.h"
#include "varnel/ui/controls/ui_language.h"

#include <QAbstractButton>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {
class SafetyNumberSource;
}

namespace varnel::calls {
class CallCubit;
class CallSession;
class CallTones;
} // namespace varnel::calls

namespace varnel::ui {

class CallAnswerRow;
class KavCallButton;
class CallControlRow;
class KavCallKeyChips;
class CallOrb;
class CallQuality;

struct CallSurfaceInputs {
    calls::CallCubit *cubit = nullptr; // outlives the surface
    // The account's call session now; none (or a null answer): the controller alone.
    std::function<calls::CallSession *()> session;
    // The tones to keep in step; none: silent.
    calls::CallTones *tones = nullptr;
    // The account's safety numbers, for the key chips' verify panel; none: the chips do nothing.
    std::shared_ptr<SafetyNumberSource> safetyNumbers;
};

class KavCallCard;
class KavOverlay;
class KavRoute;

class CallSurface final : public QWidget {
    Q_OBJECT
public:
    // Covers `host` and follows its size.
    CallSurface(CallSurfaceInputs inputs, QWidget *host);
    ~CallSurface() override;

    void setLanguage(UiLanguage language);
    UiLanguage language() const { return language_; }

    CallLayout layout() const { return layout_; }
    bool showsStrip() const;
    // The card in the host's coordinates (empty while hidden).
    QRect cardRect() const;
    std::optional<QPoint> dragOffset() const { return dragOffset_; }
    // How many times the backdrop was grabbed (once per call in the dimmed layout).
    int backdropGrabs() const { return backdropGrabs_; }
    KavCallCard *card() const { return card_; }

signals:
    // The verify panel was asked for, with the peer's bare JID.
    void verifyRequested(const QString &peerJid);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    friend class KavCallCard;
    void onState(const calls::CallState &state);
    void arrange();
    // `host`'s area in the coordinates of the surface's parent.
    QRect space() const;
    void rise();
    void onRoutesChanged();
    void grabBackdrop();
    void followSession();
    calls::CallSession *session() const;
    void answer();
    void decline();
    void end();
    void openVerify();
    void dragStart(const QPoint &global);
    void dragMove(const QPoint &global);
    void dragEnd();

    CallSurfaceInputs inputs_;
    QPointer<QWidget> host_;
    // The window's overlay layer the surface sits beside (none: the surface is inside `host`).
    QPointer<KavOverlay> overlay_;
    // The routes the call rose over, which stay under it.
    QList<QPointer<KavRoute>> covered_;
    // Where the keyboard was when the call took it from a covered route.
    QPointer<QWidget> focusBefore_;
    UiLanguage language_ = UiLanguage::English;
    calls::CallState state_;
    CallLayout layout_ = CallLayout::hidden;
    KavCallCard *card_;
    QObject *tones_ = nullptr;
    QPointer<calls::CallSession> followed_;
    QMetaObject::Connection levelConnection_;
    QPixmap backdrop_;
    bool backdropTaken_ = false;
    int backdropGrabs_ = 0;
    std::optional<QPoint> dragOffset_;
    std::optional<QPoint> dragStartPointer_;
    std::optional<QPoint> dragStartOffset_;
};

// The card's content: head row, orb, key, and the answer or control row.
class KavCallCard final : public QWidget {
    Q_OBJECT
public:
    explicit KavCallCard(CallSurface *surface);

    void apply(const calls::CallState &state, CallLayout layout, UiLanguage language);

    QString nameText() const { return name_; }
    QString statusText() const { return status_; }
    CallCardParts parts() const { return parts_; }
    CallOrb *orb() const { return orb_; }
    KavCallKeyChips *keyChips() const { return key_; }
    CallQuality *quality() const { return quality_; }
    QAbstractButton *minimizeButton() const { return minimize_; }
    CallControlRow *controlRow() const { return controls_; }
    CallAnswerRow *answerRow() const { return answer_; }
    QWidget *headText() const { return headText_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void placeOrb();

    CallSurface *surface_;
    CallLayout layout_ = CallLayout::hidden;
    CallCardParts parts_;
    QString name_;
    QString status_;
    bool sheet_ = false;
    bool ended_ = false;
    QWidget *avatar_;
    QWidget *headText_;
    CallQuality *quality_;
    QAbstractButton *minimize_;
    CallOrb *orb_;
    QWidget *orbSlot_;
    KavCallKeyChips *key_;
    QWidget *spacer_;
    QWidget *topSpacer_;
    CallAnswerRow *answer_;
    CallControlRow *controls_;
    bool dragging_ = false;
};

} // namespace varnel::ui
