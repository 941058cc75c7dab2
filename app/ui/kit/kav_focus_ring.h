#pragma once
// The keyboard focus ring: one accent outline, drawn just outside whichever control has the
// keyboard focus, in every window of the process. It shows only while the keyboard is in use
// (the last input was a key, not a press of the pointer), so a click leaves no ring behind.
//
// The ring is a small transparent widget placed over the focused control's neighbours; it
// follows the control when it moves, resizes, hides or goes away, and it never takes a press.
// A control that draws its own focus look (a text field's accent frame) opts out with
// kavSetOwnFocusLook(). Install once per process (the overlay of every window does it).
// GUI thread only.

#include <QPointer>
#include <QWidget>

namespace varnel::ui {

// The control (or its parent, for a field inside its frame) draws its own focus look.
void kavSetOwnFocusLook(QWidget *widget, bool own = true);
// A part of a list that the arrows reach (a message row) but Tab does not: it takes the ring
// when its list hands it the focus.
void kavSetArrowStop(QWidget *widget, bool stop = true);

class KavFocusRing final : public QObject {
    Q_OBJECT
public:
    // Starts following the focus; later calls do nothing.
    static void install();
    static KavFocusRing *instance();

    // The control the ring stands around now; none while no ring shows.
    QWidget *ringedWidget() const;
    // The ring's widget while it shows; none otherwise.
    QWidget *ringWidget() const;

    // A ring that stays around `control` whatever has the focus, for pictures of the look; it
    // follows the control's moves and goes with it.
    static QWidget *pinAround(QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KavFocusRing();
    void follow(QWidget *focused);
    void place();
    void drop();

    class Ring;
    QPointer<QWidget> target_;
    QPointer<Ring> ring_;
    QList<QPointer<QWidget>> watched_;
    bool keyboard_ = false;
};

} // namespace varnel::ui
