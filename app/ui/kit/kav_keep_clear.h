#pragma once
// The parts of a window that floating notices (the in-app notification cards) must never
// cover: the buttons that end a dialog or the options. A part is marked once; the notices ask
// for the marked parts where they stand, and hear when one shows, hides, moves or resizes.
// GUI thread only.

#include <QHash>
#include <QList>
#include <QObject>
#include <QRect>

#include <functional>

class QWidget;

namespace varnel::ui {

class KavKeepClear : public QObject {
    Q_OBJECT
public:
    static KavKeepClear &instance();

    // Marks `widget` for as long as it lives: all of it, or the part of it (in its coordinates)
    // that `part` gives at the time of asking; an empty part keeps nothing clear.
    void mark(QWidget *widget, std::function<QRect()> part = {});
    // The visible marked parts inside `area`'s window that lie in `area`, in its coordinates.
    QList<QRect> rectsIn(const QWidget *area) const;

signals:
    // A marked part showed, hid, moved or changed size.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    QHash<QWidget *, std::function<QRect()>> marked_;
};

} // namespace varnel::ui
