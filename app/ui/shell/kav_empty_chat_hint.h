#pragma once
// What the main pane shows when there is nothing else: the hint to pick a conversation (with
// the feedback guide), and the placeholder of the search view.

#include "varnel/ui/controls/ui_language.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace varnel::ui {

class KavFeedbackGuide;

class KavEmptyChatHint final : public QWidget {
    Q_OBJECT
public:
    explicit KavEmptyChatHint(QWidget *parent = nullptr);
    // None: the signed-in account is the feedback inbox itself, so there is nothing to send to.
    void setFeedbackAction(std::function<void()> onFeedback);
    void setLanguage(UiLanguage language);

    QLabel *line() const { return line_; }
    KavFeedbackGuide *guide() const { return guide_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void applyColors();

    QLabel *line_;
    KavFeedbackGuide *guide_;
    std::function<void()> onFeedback_;
    UiLanguage language_ = UiLanguage::English;
};

class KavLandingView final : public QWidget {
    Q_OBJECT
public:
    explicit KavLandingView(QWidget *parent = nullptr);
    void setLanguage(UiLanguage language);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    UiLanguage language_ = UiLanguage::English;
};

} // namespace varnel::ui
