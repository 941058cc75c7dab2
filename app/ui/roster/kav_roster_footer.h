#pragma once
// The bottom of the roster panel: the connection chip (a spinner while connecting, "Couldn't
// reach the server — retry" after an error), the promotion strip of the demo chrome, and the own
// status row: the status card (own name and standard status) and the round extended-status card.
//
// The cards open the status pickers; the footer turns what they give into SetOwnPresence, built
// on the presence as it was when the picker opened, so fields a picker does not edit go back as
// they were. The footer selects ownPresence, ownJid and whether the connection is up from the
// state and nothing else; without a connection the own status shows the offline dot.

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/roster/kav_roster_context.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace varnel::ui {

class KavRoute;

class KavRosterFooter final : public QWidget {
    Q_OBJECT
public:
    explicit KavRosterFooter(KavRosterContext context, QWidget *parent = nullptr);

    void setConnection(bool connecting, std::optional<QString> error);
    void setOnRetry(std::function<void()> onRetry);
    // None: shown while the window is at least 768 px wide.
    void setShowPromo(std::optional<bool> showPromo);
    // The cards' texts and tips follow at once; a picker opened later speaks the new language.
    void setLanguage(UiLanguage language);

    // What the footer shows, for tests.
    enum class ChipMode { Hidden, Spinner, Retry };
    ChipMode chipMode() const;
    QWidget *connectChip() const { return chip_; }
    bool promoVisible() const;
    QWidget *statusCard() const { return statusCard_; }
    QWidget *xStatusCard() const { return xCard_; }
    QString ownName() const;
    QString statusText() const;
    QString statusIcon() const;
    QStringList xStatusIcons() const;
    QString statusCardTip() const;
    QString xStatusCardTip() const;

    // Opens the pickers as the cards' clicks do.
    KavRoute *openStandardPicker();
    KavRoute *openXStatusPicker();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void updatePromo();
    StoredPresence snapshot() const;

    KavRosterContext context_;
    std::shared_ptr<const StoredPresence> presence_;
    std::optional<QString> ownJid_;
    // Without a state to follow (a scene) the footer shows the chosen status as it is.
    bool connected_ = true;
    bool connecting_ = false;
    std::optional<QString> error_;
    std::function<void()> onRetry_;
    std::optional<bool> showPromo_;
    QWidget *chipRow_;
    QWidget *chip_;
    QWidget *promo_;
    QWidget *statusCard_;
    QWidget *xCard_;
};

} // namespace varnel::ui
