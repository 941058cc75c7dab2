#pragma once
// The animated smileys of the sheet set: the atlas that decodes each sprite sheet once, the one
// clock every animated smiley reads, and the view that draws one smiley at any size.
//
// A sheet is one still image with all frames side by side; the frame on screen is derived from
// the clock's elapsed time, so every copy of a smiley moves in step and a paused clock freezes
// them all in place. The clock ticks (33 ms) only while an animated smiley is shown and the
// message list is not scrolling; it runs on the kit's animation clock, so a test moves it with
// the manual clock. GUI thread only, except for the decoding, which runs on a pool thread.

#include "varnel/ui/kit/kav_animation.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace varnel::ui {

struct SmileySheet {
    QImage image;
    int frames = 0;
    qreal fps = 0;
    qreal frameWidth() const { return frames > 0 ? qreal(image.width()) / frames : 0; }
};

// The frame to show after `elapsedMs` of animation: 0 for a still sheet (one frame, no rate)
// or at time 0, else floor(t * fps / 1000) modulo the frame count.
int smileyFrameAt(qint64 elapsedMs, int frames, qreal fps);
// Where one frame lies in its sheet, trimmed by half a pixel on every side so its neighbours
// never bleed in when scaled.
QRectF smileyFrameSource(const SmileySheet &sheet, int frame);
// Draws the frame that `elapsedMs` selects into the square `box`, inset by 4 % of its side.
void paintSmileySheet(QPainter &painter, const QRectF &box, const SmileySheet &sheet, qint64 elapsedMs);

class SmileyAtlas final : public QObject {
    Q_OBJECT
public:
    // `assetRoot` is put in front of the asset paths: ":/" for the embedded assets, a folder
    // (ending in "/") for a test.
    explicit SmileyAtlas(QString assetRoot, QObject *parent = nullptr);
    // The program's atlas over the embedded assets, made on first use.
    static SmileyAtlas &instance();

    // The sheet when it is decoded, else null. Never starts a load.
    const SmileySheet *loaded(int index) const;
    bool isLoading(int index) const { return loading_.contains(index); }
    // Starts decoding the sheet unless it is decoded or already on its way. False when there
    // is nothing to wait for: decoded already, or no usable meta entry (nothing is settled).
    bool request(int index);
    // The sheet, or none when it cannot be had. Several callers of one index share one load;
    // a failure is not remembered, so the next call tries again.
    QCoro::Task<std::optional<SmileySheet>> sheet(int index);
    // Decodes on the calling thread when not decoded yet: for a picture that must be whole at
    // once (the gallery). Null when the sheet cannot be had.
    const SmileySheet *loadNow(int index);

    // Sheets decoded or being decoded so far, failures included (tests).
    int decodesStarted() const { return decodesStarted_; }

signals:
    // A load ended: the sheet is in loaded(), or `ok` is false.
    void sheetSettled(int index, bool ok);

private:
    struct Plan {
        QString path;
        int frames = 0;
        qreal fps = 0;
    };
    std::optional<Plan> plan(int index);
    QJsonObject metaMap();
    void settle(int index, const Plan &plan, QImage image);

    QString root_;
    std::optional<QJsonObject> meta_;
    QHash<int, SmileySheet> sheets_;
    QHash<int, bool> loading_;
    int decodesStarted_ = 0;
};

class SmileyClock final : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 33;

    explicit SmileyClock(QObject *parent = nullptr);
    ~SmileyClock() override;
    // The one clock of the program's smileys.
    static SmileyClock &instance();

    // Counted holding by the views that show an animated smiley.
    void acquire();
    void release();
    // The message list pauses the clock while it scrolls and resumes it when the scroll ends.
    void pause();
    void resume();

    int holders() const { return holders_; }
    bool isPaused() const { return paused_; }
    // True exactly while there are holders and the clock is not paused.
    bool isRunning() const { return frames_ != nullptr; }
    // Animation time: grows by kTickMs per tick and never goes back.
    qint64 elapsedMs() const { return elapsed_; }

signals:
    void ticked(qint64 elapsedMs);

private:
    void ensureTimer();
    void stopTimer();
    void onFrame(qint64 nowMs);

    int holders_ = 0;
    bool paused_ = false;
    qint64 elapsed_ = 0;
    // While running: the frame clock it follows, and time not yet turned into ticks.
    QPointer<KavAnimationClock> frames_;
    QMetaObject::Connection frameConnection_;
    qint64 lastFrameMs_ = 0;
    qint64 carryMs_ = 0;
};

// Holds the clock for one widget that shows animated smileys (an inline text, a message body)
// while the widget is visible in an exposed, active window and the hold is on, and repaints the
// widget on every tick and when a sheet it may be waiting for arrives. A hidden widget, or one in
// a window that is minimised, covered or in the background, neither holds the clock nor
// repaints, so a program left in the background with smileys on screen costs nothing.
class SmileyClockHold final : public QObject {
    Q_OBJECT
public:
    explicit SmileyClockHold(QWidget *widget, SmileyClock &clock = SmileyClock::instance());
    ~SmileyClockHold() override;

    // On while the widget shows at least one animated smiley.
    void setAnimating(bool animating);
    // Where the smileys are whose frame changes between two clock times, in widget coordinates;
    // a tick repaints only that part of what shows. None: the whole widget on every tick.
    void setArea(std::function<QRegion(qint64 fromMs, qint64 toMs)> area) { area_ = std::move(area); }
    bool isAnimating() const { return animating_; }
    bool isHolding() const { return holding_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void repaint();

    QPointer<QWidget> widget_;
    QPointer<SmileyClock> clock_;
    std::function<QRegion(qint64, qint64)> area_;
    // The clock time the widget was last drawn for.
    qint64 drawnMs_ = 0;
    bool animating_ = false;
    bool holding_ = false;
};

// One smiley of the sheet set in a size x size square. With `animate` it holds the clock while
// shown and moves with it; without, it shows the first frame. Until its sheet is decoded (or
// when it cannot be) it is an empty square of its size.
class KavSmileyWebp final : public QWidget {
    Q_OBJECT
public:
    KavSmileyWebp(int index, qreal size, bool animate, QWidget *parent = nullptr);

    void setIndex(int index);
    int index() const { return index_; }
    void setAnimate(bool animate);
    bool animate() const { return animate_; }
    void setSmileySize(qreal size);
    bool hasSheet() const { return sheet_.has_value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void load();

    int index_;
    qreal size_;
    bool animate_;
    std::optional<SmileySheet> sheet_;
    SmileyClockHold *hold_;
};

} // namespace varnel::ui
