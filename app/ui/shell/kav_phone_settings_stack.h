#pragma once
// The options window in the single-pane layout (below 768 pixels): the roster column with the
// tab list underneath, and the options pane that slides in over it from the right when a tab
// opens (200 ms) and out when the user goes back (170 ms); both legs jump under reduced motion.
// While the pane is in, the list moves 30 % of its width to the left behind a scrim and takes
// no input; a tap on the scrim slides the pane out and then asks the owner to clear its flag.
// The owner (the shell) keeps the flag and hands it over with setDetailOpen.

#include "varnel/ui/kit/kav_animation.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace varnel::ui {

class KavPhoneSettingsStack final : public QWidget {
    Q_OBJECT
public:
    explicit KavPhoneSettingsStack(QWidget *parent = nullptr);

    // The roster column underneath and the pane on top; their owner may take them elsewhere
    // (one handed back by a later call is hidden, not deleted).
    void setRoster(QWidget *roster);
    QWidget *roster() const { return roster_; }
    void setPane(QWidget *pane);
    QWidget *pane() const { return pane_; }

    // The shell's flag: false to true slides the pane in, true to false slides it out. The first
    // flag a new stack gets, or one given without `animate`, shows at once.
    void setDetailOpen(bool open, bool animate = true);
    bool detailOpen() const { return open_; }
    // The scrim's tap: slides out first, then calls the close callback (never after the stack
    // is gone).
    void closeDetail();
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    // 0 closed .. 1 open, linear in time; the layers follow it through their curves.
    qreal value() const { return value_; }
    bool isAnimating() const { return animation_.isRunning(); }
    QWidget *scrim() const;
    // How much of the scrim's colour shows: the value through an ease-out.
    qreal scrimOpacity() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Scrim;
    void runTo(qreal target);
    void place();

    QPointer<QWidget> roster_;
    QPointer<QWidget> pane_;
    Scrim *scrim_;
    KavAnimation animation_;
    std::function<void()> onClose_;
    bool open_ = false;
    bool started_ = false;
    bool closing_ = false;
    qreal value_ = 0;
    qreal from_ = 0;
    qreal to_ = 0;
};

} // namespace varnel::ui
