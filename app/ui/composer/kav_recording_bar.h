#pragma once
// The bar that floats above the composer while a voice message records: cancel, a pulsing red
// dot, the time since the bar appeared, and the send button that stops the recording. The
// composer places it over the window, just above its panel.

#include "sorvo/async/clock.h"

#include <QWidget>

#include <memory>

namespace varnel::ui {

class KavComposerIconButton;
class KavSendButton;

// Whole minutes, a colon, seconds as two digits: 0:00, 0:59, 1:15.
QString formatRecordingElapsed(int seconds);

class KavRecordingBar : public QWidget {
    Q_OBJECT
public:
    KavRecordingBar(const QString &cancelTooltip, sorvo::Clock &clock, QWidget *parent = nullptr);

    // The cancel button's hint, in the program's language.
    void setCancelTooltip(const QString &tooltip);
    int elapsedSeconds() const { return elapsed_; }
    KavComposerIconButton *cancelButton() const { return cancel_; }
    KavSendButton *sendButton() const { return send_; }
    // Counts from zero again; the composer calls it when the bar appears.
    void restart();
    void stop();

signals:
    void cancelRequested();
    void stopRequested();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void tick();

    sorvo::Clock &clock_;
    std::unique_ptr<sorvo::Timer> timer_;
    int elapsed_ = 0;
    KavComposerIconButton *cancel_;
    KavSendButton *send_;
    QWidget *time_;
};

} // namespace varnel::ui
