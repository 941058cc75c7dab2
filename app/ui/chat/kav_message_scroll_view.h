#pragma once
// The message list's scroll view: a virtualised list laid out from the bottom up. Offset 0 shows
// the newest row at the bottom edge; the maximum extent is the top of the oldest row. Only rows
// within 900 px of the visible part exist as widgets (made through the row factory, keyed by
// local id, configured by the list); every other row is a height, measured when it last existed
// or guessed from the rows measured so far.
//
// Heights are measured on every layout pass (a row that grows in or collapses reports each frame
// through revealChanged), and the part of the list the user looks at stays where it is: while
// not stuck to the bottom, the lowest visible row keeps its distance from the bottom edge when
// rows below it are added or change height, and rows added at the top move nothing.
//
// A list with no rows built yet (a chat just opened) makes only the rows that show before its
// first paint, and the rest within reach after that frame. Rows that leave the reach at rest are
// kept hidden, a few, and filled with the next rows that come into it: a scroll then pays for
// what a row shows, not for making and destroying its widgets.
//
// Scrolling is by wheel (pixel deltas when the device gives them, else notches), the always
// visible scroll bar, and programmatic jumps and glides; a mouse drag on the content does not
// scroll. A wheel gesture, a scroll bar drag and a glide are each one scroll: scrollStarted,
// scrollUpdated per move, scrollEnded (a wheel gesture ends after a short quiet spell on the
// clock). GUI thread only.

#include "varnel/ui/chat/kav_message_row_base.h"

#include "sorvo/async/clock.h"

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QHash>
#include <QMarginsF>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace varnel::ui {

class KavAnimation;

class KavMessageScrollView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit KavMessageScrollView(sorvo::Clock &clock, QWidget *parent = nullptr);
    ~KavMessageScrollView() override;

    void setRowFactory(KavMessageRowFactory factory);
    // Fills a row for index i (made now, or after setKeys/refreshRows).
    void setConfigure(std::function<void(KavMessageRowBase *, int index)> configure)
    {
        configure_ = std::move(configure);
    }
    void setPadding(const QMarginsF &padding);
    // While true, a layout that finds the list at the bottom keeps it there.
    void setStickTest(std::function<bool()> stick) { stick_ = std::move(stick); }

    // The rows, newest first, by local id. Rows that stay keep their widgets and heights.
    void setKeys(const QStringList &keys);
    // Fills every existing row again (the list rebuilt).
    void refreshRows();
    int count() const { return int(keys_.size()); }
    const QStringList &keys() const { return keys_; }

    // ---- the position ------------------------------------------------------------------------
    qreal pixels() const { return pixels_; }
    qreal maxExtent() const { return maxExtent_; }
    qreal viewportExtent() const { return viewport()->height(); }
    // The list has been laid out at a size (a position exists).
    bool hasPosition() const { return laidOut_; }
    bool isScrolling() const { return scrolling_; }
    // Moves at once, clamped to the extent.
    void jumpTo(qreal pixels);
    // Glides there on the animation clock; a scroll of its own.
    void animateTo(qreal pixels, int durationMs, const QEasingCurve &curve);
    // Glides to a target asked anew every frame (a row's place, which measuring rows on the way
    // may move), landing on it exactly.
    void animateTo(std::function<qreal()> target, int durationMs, const QEasingCurve &curve);
    // One wheel step of `dy` pixels (positive: towards older rows), as a wheel event would.
    void wheelBy(qreal dy);

    // ---- rows ---------------------------------------------------------------------------------
    KavMessageRowBase *rowFor(const QString &key) const;
    int indexOf(const QString &key) const { return index_.value(key, -1); }
    // The distance of row i's bottom edge from the list's bottom, in the current layout.
    qreal layoutOffset(int index) const;
    qreal rowExtent(int index) const;
    // Indexes of the rows that exist, lowest and highest; -1 when none.
    int firstBuilt() const { return firstBuilt_; }
    int lastBuilt() const { return lastBuilt_; }
    int builtCount() const { return int(rowsByKey_.size()); }
    // The rows that exist and show, oldest first: what assistive technology reads as the list.
    QList<KavMessageRowBase *> shownRows() const;
    // The offset that shows row i with `alignment` (0: its bottom at the bottom edge, 1: its top
    // at the top edge).
    qreal offsetToReveal(int index, qreal alignment) const;
    qreal listWidth() const;
    // Makes a row ahead, filled with `sample` at the list's width, and keeps it hidden for reuse
    // as a row that left the reach is kept, so that the first rows shown take kept rows (their
    // pieces made, their texts laid out once) rather than new ones. None once enough are kept.
    KavMessageRowBase *keepRowAhead(const KavMessageRowInputs &sample);
    int keptRowCount() const { return int(spare_.size()); }

    // Lays the rows out now (normally on every change and frame).
    void relayout();

    // ---- the keyboard -------------------------------------------------------------------------
    // The message the keyboard stands on: the list takes the focus as one stop of Tab and hands
    // it to a row (the newest that shows, or the one it stood on last); Up and Down step to the
    // older and newer rows and bring them into view; the context-menu key and Shift+F10 open the
    // row's actions as a right click does. None before the keyboard came.
    std::optional<QString> keyboardKey() const { return keyboardKey_; }

signals:
    void positionChanged();
    void scrollStarted();
    void scrollUpdated();
    void scrollEnded();
    // The content's extent changed.
    void metricsChanged();
    void laidOut();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void beginScroll();
    void updateScroll();
    void endScroll();
    void setPixelsInternal(qreal pixels);
    void syncScrollBar();
    void computeOffsets();
    std::pair<int, int> wantedRange(qreal reach) const;
    void placeRows();
    void remember(int index, int height);
    // A row that left the reach: kept for reuse when it can be, else deleted.
    void retire(KavMessageRowBase *row);
    KavMessageRowBase *takeRow();
    KavMessageRowBase *makeRow();
    // Shows row i whole and gives it the focus.
    void focusRow(int index, Qt::FocusReason reason);
    // The list itself takes the focus back from a row, without handing it on.
    void holdFocus();

    sorvo::Clock &clock_;
    KavMessageRowFactory factory_;
    std::function<void(KavMessageRowBase *, int)> configure_;
    std::function<bool()> stick_;
    std::optional<QString> keyboardKey_;
    bool holdingFocus_ = false;
    QMarginsF padding_;
    QStringList keys_;
    QHash<QString, int> index_;
    // Heights by key at the width they were measured at; -1: never measured.
    QHash<QString, int> measured_;
    // The same by index, so a layout pass over a long chat reads a vector, not the hash; and
    // the sum of measured_ for the average height.
    std::vector<int> measuredAt_;
    qint64 measuredSum_ = 0;
    int measuredWidth_ = -1;
    std::vector<qreal> heights_;
    std::vector<qreal> offsets_; // offsets_[i]: bottom of row i from the list's bottom edge
    QHash<QString, qreal> lastReveal_;
    std::optional<QString> anchorKey_;
    qreal anchorDistance_ = 0;
    qreal contentExtent_ = 0;
    qreal averageHeight_ = 60;
    QHash<QString, KavMessageRowBase *> rowsByKey_;
    std::vector<KavMessageRowBase *> spare_; // hidden, owned by the viewport
    bool refreshAll_ = false;
    // Rows out of view wait for the frame that first shows the list.
    bool reachDeferred_ = false;
    bool relayoutAgain_ = false;
    int firstBuilt_ = -1, lastBuilt_ = -1;
    qreal pixels_ = 0;
    qreal maxExtent_ = 0;
    bool laidOut_ = false;
    bool scrolling_ = false;
    bool syncing_ = false;
    bool layingOut_ = false;
    bool sliderDown_ = false;
    std::unique_ptr<sorvo::Timer> wheelQuiet_;
    std::unique_ptr<KavAnimation> glide_;
    qreal glideFrom_ = 0;
    std::function<qreal()> glideTo_;
};

} // namespace varnel::ui
