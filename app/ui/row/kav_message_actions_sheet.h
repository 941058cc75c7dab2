#pragma once
// The actions sheet of a message on a handset layout, opened by the strip's More: a sheet at the
// bottom of the window with one tile per action, in this order: Forward (always), Copy (when the
// message has text to copy), Edit and Delete (own messages; Delete in the danger colour). A tile
// closes the sheet first, then runs its action; Delete needs no second click here. Escape or a
// press outside closes it without an action. Main thread only.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_overlay.h"

#include "varnel/ui/controls/kav_painted_button.h"
#include <QCoro/QCoroTask>
#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace varnel::ui {

// One action of the sheet: its icon and label side by side, a tint under the pointer.
class KavMessageActionTile final : public KavPaintedButton {
    Q_OBJECT
public:
    KavMessageActionTile(const QString &icon, const QString &label, bool destructive, QWidget *parent = nullptr);

    QString icon() const { return icon_; }
    bool destructive() const { return destructive_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString icon_;
    bool destructive_;
};

class KavMessageActionsSheet final : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString icon;
        QString label;
        bool destructive = false;
        std::function<void()> run;
    };

    // `safeArea`: the window's system insets the tiles keep clear of.
    explicit KavMessageActionsSheet(const QList<Action> &actions, const QMarginsF &safeArea = {},
                                    QWidget *parent = nullptr);
    void setRoute(KavRoute *route) { route_ = route; }

    const QList<KavMessageActionTile *> &tiles() const { return tiles_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<KavMessageActionTile *> tiles_;
    QPointer<KavRoute> route_;
};

// The tiles for these flags, in order, each running its handler.
QList<KavMessageActionsSheet::Action> messageSheetActions(std::function<void()> onCopy, std::function<void()> onDelete,
                                                          std::function<void()> onEdit, std::function<void()> onForward,
                                                          bool canCopy, bool canDelete, bool canEdit,
                                                          UiLanguage language);

// Opens the sheet in the overlay of `context`'s window and completes once it has closed; at once
// when there is no overlay or no action to offer.
QCoro::Task<> showKavMessageActionsSheet(QWidget *context, std::function<void()> onCopy, std::function<void()> onDelete,
                                         std::function<void()> onEdit, std::function<void()> onForward, bool canCopy,
                                         bool canDelete, bool canEdit, UiLanguage language);

} // namespace varnel::ui
