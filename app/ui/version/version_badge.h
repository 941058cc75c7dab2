#pragma once
// The version chip beside the roster's title: "v" and the application's version. A click asks
// the updater for a check; while one runs the chip reads "checking…" and ignores clicks, and for
// 2.5 s after the answer it shows a check mark. It also follows the checks the updater runs on
// its own (they end without a guard: the updater answers them or the chip keeps waiting).
//
// One timer at a time: the 45 s guard after a click (no answer by then counts as "no update",
// with the check mark) or the 2.5 s reset after an answer. The first answer wins until the
// reset; an updater error or a failing check call ends the check without the check mark, and
// both only log ("[version_badge] ").
//
// The updater must outlive the chip. The chip's listeners go with it, and a check call still
// on its way when the chip goes finds it gone and leaves it alone.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "varnel/core/start/app_updater.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/version/app_version.h"
#include "varnel/ui/version/version_texts.h"

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace varnel::ui {

struct KavVersionBadgeMetrics {
    static constexpr qreal kTextSize = 10;
    static constexpr int kTextWeight = KavWeight::semibold;
    static constexpr int kPaddingH = 6;
    static constexpr int kPaddingV = 1;
    static constexpr qreal kRadius = 6;
    static constexpr qreal kBorder = 1;
    // Space to the chip's left, between it and the title.
    static constexpr int kGapLeft = 6;
    static constexpr qreal kCheckingOpacity = 0.7;
};

class VersionBadge final : public KavPaintedButton {
    Q_OBJECT
public:
    enum class CheckFeedback { Idle, Hit, Miss };

    static constexpr std::chrono::milliseconds kCheckGuard{45000};
    static constexpr std::chrono::milliseconds kFeedbackHold{2500};

    // `packageInfo` is read once, now; a blank version leaves the chip empty and taking no space.
    VersionBadge(AppUpdater &updater, std::function<AppPackageInfo()> packageInfo = &appPackageInfo,
                 sorvo::Clock &clock = sorvo::Clock::system(), QWidget *parent = nullptr);
    ~VersionBadge() override;

    void setLanguage(UiLanguage language);
    // Runs when the updater is about to close the application for an install: the shell lets
    // the window close.
    void setBeforeQuitForUpdate(std::function<void()> callback) { beforeQuit_ = std::move(callback); }

    // What the chip reads now; empty until the version is known.
    QString label() const;
    const QString &versionText() const { return version_; }
    bool isChecking() const { return checking_; }
    CheckFeedback feedback() const { return feedback_; }
    bool isHovered() const { return isOver(); }
    // A timer (guard or reset) is armed.
    bool hasPendingTimer() const { return timer_->isPending(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void onCheckTap();
    QCoro::Task<> invokeCheck();
    void finishCheck(CheckFeedback feedback);
    void armFeedbackReset();
    void stopCheckingSilently();
    void onUpdaterError(const QString &error);
    void refresh();
    QFont labelFont() const;

    AppUpdater &updater_;
    std::unique_ptr<sorvo::Timer> timer_;
    std::function<void()> beforeQuit_;
    QString version_;
    UiLanguage language_ = UiLanguage::English;
    bool checking_ = false;
    CheckFeedback feedback_ = CheckFeedback::Idle;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
