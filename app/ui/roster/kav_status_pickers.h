#pragma once
// The own-status pickers the roster footer opens: the standard status list, anchored just above
// the status card, and the extended-status editor, centred over the window. Neither touches the
// account: each hands its result to callbacks, and the footer sends SetOwnPresence.
//
// Both open as a route of the window's overlay (KavOverlay) that covers the whole window: a
// press outside the popup closes it without a result, as does Escape. The placement rules are
// free functions so they can be checked without a window.

#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/ui_language.h"

#include <QAbstractButton>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace varnel::ui {

class KavDecoratedField;
class KavRoute;

// The editor's width in a window of `size` with `horizontalSafePadding` kept free.
qreal kavXStatusPopupWidth(const QSizeF &size, qreal horizontalSafePadding);
int kavXStatusGridColumns(qreal width);

struct KavXStatusGridMetrics {
    int columns = 5;
    qreal cellSize = 0;
    qreal gap = 6;
    qreal iconSize = 0;
    int rows = 0;
    qreal viewportHeight = 0;
    qreal contentHeight = 0;
};
KavXStatusGridMetrics kavXStatusGridMetrics(qreal width, qreal maxHeight);
// The grid's height limit in a window `windowHeight` high.
qreal kavXStatusGridMaxHeight(qreal windowHeight);

// Where the anchored picker goes for an anchor whose top-left corner is `anchorTopLeft` (window
// coordinates) in a window of `window` size, for a popup that would like `preferredHeight`.
// An empty rectangle for an anchor with no size.
QRect kavAnchoredStatusPopupRect(const QRect &anchor, const QSize &window, int preferredHeight);
// The centred editor's box for a popup that would like `preferredHeight`.
QRect kavCenteredStatusPopupRect(const QSize &window, int preferredHeight);
int kavAnchoredStatusPopupMaxHeight(int anchorTop);

// The frame both popups share: elevated fill, border, radius 12, a soft shadow, and the content
// in a shrink-wrapped scroll view padded 8, so a popup taller than its room scrolls.
class KavStatusPopupChrome final : public QWidget {
    Q_OBJECT
public:
    explicit KavStatusPopupChrome(QWidget *content, QWidget *parent = nullptr);
    QWidget *content() const { return content_; }
    // The whole frame's height for a width (content plus padding).
    int preferredHeight(int width) const;
    // Room the shadow takes around the frame on every side.
    static int shadowMargin();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *content_;
    QScrollArea *scroll_;
};

// The head row: an upper-cased small title and a close cross.
class KavStatusPopupHead final : public QWidget {
    Q_OBJECT
public:
    KavStatusPopupHead(const QString &title, std::function<void()> onClose, QWidget *parent = nullptr);
    QAbstractButton *closeButton() const { return close_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString title_;
    QAbstractButton *close_;
};

// The eleven standard statuses; a click hands the row's status to `onPick` and leaves the
// picker open (whoever opened it closes it).
class KavStdStatusPopup final : public QWidget {
    Q_OBJECT
public:
    KavStdStatusPopup(const StandardStatus *current, std::function<void(const StandardStatus &)> onPick,
                      std::function<void()> onClose, UiLanguage language, QWidget *parent = nullptr);
    // The row of a status id, for tests.
    QWidget *rowFor(const QString &id) const;
    QString selectedId() const { return selected_; }

private:
    QString selected_;
    QList<QWidget *> rows_;
};

// The extended-status editor.
class KavXStatusPopup final : public QWidget {
    Q_OBJECT
public:
    using Save =
        std::function<void(const XStatusAsset *asset, const QString &title, bool birthday, const QString &description)>;
    KavXStatusPopup(const XStatusAsset *initial, bool birthday, const QString &title, const QString &description,
                    Save onSave, std::function<void()> onReset, std::function<void()> onClose, UiLanguage language,
                    QWidget *parent = nullptr);

    const XStatusAsset *active() const { return active_; }
    bool birthday() const { return birthday_; }
    QLineEdit *titleField() const;
    QLineEdit *descriptionField() const;
    // Cell `index` of the grid: 0..33 the extended statuses in table order, 34 "No icon".
    QRect cellRect(int index) const;
    QWidget *grid() const { return grid_; }
    // The box the grid scrolls in; the bar shows while the grid is taller than the box.
    QWidget *gridBox() const { return gridBox_; }
    QScrollBar *gridScrollBar() const;
    // Bounds the grid's box by `window`'s height (kavXStatusGridMaxHeight) and follows its
    // resizes; without a window the grid keeps its full height.
    void boundGridBy(QWidget *window);
    QAbstractButton *okButton() const { return ok_; }
    QAbstractButton *cancelButton() const { return cancel_; }
    QAbstractButton *resetButton() const { return reset_; }
    QWidget *birthdayRow() const { return birthdayRow_; }

    void setActive(const XStatusAsset *asset);
    void setBirthday(bool on);

private:
    void commit();

    const XStatusAsset *active_;
    bool birthday_;
    Save onSave_;
    std::function<void()> onReset_;
    std::function<void()> onClose_;
    UiLanguage language_;
    QWidget *bigIcon_;
    KavDecoratedField *title_;
    KavDecoratedField *desc_;
    QWidget *gridBox_;
    QWidget *grid_;
    QWidget *birthdayRow_;
    QAbstractButton *ok_;
    QAbstractButton *cancel_;
    QAbstractButton *reset_;
};

// Builds a popup's content; `close` closes the route without a result.
using KavStatusPopupBuilder = std::function<QWidget *(std::function<void()> close)>;

// Opens the popup 212 px wide just above `anchor`, in the overlay of the anchor's window; none
// when the window has no overlay or the anchor has not been laid out.
KavRoute *showKavAnchoredStatusPopup(QWidget *anchor, const KavStatusPopupBuilder &builder);
// Opens the popup centred over the window of `context`, dimming what lies behind it.
KavRoute *showKavCenteredStatusPopup(QWidget *context, const KavStatusPopupBuilder &builder);

} // namespace varnel::ui
