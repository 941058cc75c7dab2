#pragma once
// The pieces the call surface is made of: the glossy round button in its four looks, the
// control row (Speaker, Mute, Video, End call), the answer row (Decline, Answer), the orb with
// its rings and level meter, the quality bars and the call key's chips.
//
// Motion: the orb's rings (2100 ms a cycle) and its level meter (900 ms) run on the kit's
// animation clock only while the orb is shown and its call rings or is up; a hidden orb holds no
// frames. Under reduced motion the rings are not drawn and the meter stands still at the level.
// The meter shows the far side's measured level (0..1): flat at 0, so without call media it
// stays flat.
//
// Every piece follows the theme and the interface language it is given. GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace varnel::ui {

// The round glossy orb with initials in white, and its shadow, in `box`.
void paintCallOrbDisc(QPainter &painter, const QRectF &box, const QString &initials, qreal fontSize);

// A phase from 0 to 1 that repeats every period on the kit's animation clock while running.
class CallLoop final : public QObject {
    Q_OBJECT
public:
    CallLoop(int periodMs, QObject *parent = nullptr);
    ~CallLoop() override;
    void setRunning(bool running);
    bool isRunning() const { return clock_ != nullptr; }
    // 0 while stopped.
    qreal value() const;

signals:
    void ticked();

private:
    int period_;
    qint64 startMs_ = 0;
    QPointer<KavAnimationClock> clock_;
    QMetaObject::Connection tick_;
};

enum class CallButtonVariant { plain, accept, decline, end };

class KavCallButton final : public KavPaintedButton {
    Q_OBJECT
public:
    KavCallButton(CallButtonVariant variant, QString icon, QWidget *parent = nullptr);
    void setIcon(const QString &icon);
    QString iconName() const { return icon_; }
    // A toggle that is on (plain buttons only).
    void setActive(bool active);
    bool isActive() const { return active_; }
    CallButtonVariant variant() const { return variant_; }
    void setBox(int width, int height, qreal radius, int iconSize);
    void setLabel(const QString &label, qreal labelSize);
    QString labelText() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    CallButtonVariant variant_;
    QString icon_;
    QString label_;
    qreal labelSize_ = 12;
    bool active_ = false;
    int width_ = 46, height_ = 46, iconSize_ = 20;
    qreal radius_ = 23;
};

class CallControlRow final : public QWidget {
    Q_OBJECT
public:
    explicit CallControlRow(QWidget *parent = nullptr);
    void setLarge(bool large);
    void setState(bool speaker, bool muted, UiLanguage language);
    KavCallButton *speakerButton() const { return speaker_; }
    KavCallButton *muteButton() const { return mute_; }
    KavCallButton *videoButton() const { return video_; }
    KavCallButton *endButton() const { return end_; }

signals:
    void speakerClicked();
    void muteClicked();
    void endClicked();

private:
    KavCallButton *speaker_, *mute_, *video_, *end_;
};

class CallAnswerRow final : public QWidget {
    Q_OBJECT
public:
    explicit CallAnswerRow(QWidget *parent = nullptr);
    void setLarge(bool large);
    void setLanguage(UiLanguage language);
    KavCallButton *declineButton() const { return decline_; }
    KavCallButton *answerButton() const { return answer_; }

signals:
    void declineClicked();
    void answerClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    bool large_ = false;
    KavCallButton *decline_, *answer_;
};

class CallOrb final : public QWidget {
    Q_OBJECT
public:
    explicit CallOrb(QWidget *parent = nullptr);
    void setInitials(const QString &initials);
    void setLarge(bool large);
    // Ringing: the rings; in call: the level meter under the orb.
    void setPhase(bool ringing, bool inCall);
    // The far side's level, 0..1.
    void setLevel(double level);
    double level() const { return level_; }
    // An ended call's orb, drawn at 70 %.
    void setFaded(bool faded);
    bool isFaded() const { return faded_; }
    bool ringsRunning() const { return rings_->isRunning(); }
    bool meterRunning() const { return meter_->isRunning(); }
    // The meter's bar heights as drawn now (empty while not in call).
    QList<qreal> meterHeights() const;
    // The orb and its meter; the widget itself is larger by overflow() on every side, so the
    // rings and the shadow are not cut (its holder places it around the slot it leaves).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    int overflow() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncLoops();
    int orbSize() const;

    QString initials_;
    bool large_ = false;
    bool ringing_ = false;
    bool inCall_ = false;
    bool faded_ = false;
    double level_ = 0;
    CallLoop *rings_;
    CallLoop *meter_;
};

class CallQuality final : public QWidget {
    Q_OBJECT
public:
    explicit CallQuality(QWidget *parent = nullptr);
    void setLevel(int level, UiLanguage language);
    int lit() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int level_ = 3;
};

// The four smileys of the call key over the "End-to-end encrypted" caption; a tap on a chip
// asks to verify.
class KavCallKeyChips final : public QWidget {
    Q_OBJECT
public:
    explicit KavCallKeyChips(QWidget *parent = nullptr);
    void setKey(const QStringList &key, bool verified, bool large, UiLanguage language);
    QStringList key() const { return key_; }
    bool verified() const { return verified_; }
    QList<QAbstractButton *> chips() const { return chips_; }
    QString caption() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void verifyRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    int chipSize() const;

    QStringList key_;
    bool verified_ = false;
    bool large_ = false;
    UiLanguage language_ = UiLanguage::English;
    QList<QAbstractButton *> chips_;
};

} // namespace varnel::ui
