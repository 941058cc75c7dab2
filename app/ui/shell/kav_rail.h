#pragma once
// The navigation rail: the column of view buttons at the window's left edge, with count badges
// and the theme switch; below 1024 pixels it lives in a drawer that slides in over the content.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_shell_view.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace varnel::ui {

class KavAnimation;

// What the rail shows; the shell hands a new one on every change.
struct KavRailState {
    KavShellView view = KavShellView::messages;
    int unreadTotal = 0;
    int unreadConversations = 0;
    QHash<int, int> workspaceBadges; // by view index
    int inviteRequests = 0;
    bool dark = false;
    bool demoChrome = false;
    UiLanguage language = UiLanguage::English;

    friend bool operator==(const KavRailState &, const KavRailState &) = default;
};

class KavRailButton final : public KavPaintedButton {
    Q_OBJECT
public:
    KavRailButton(QString icon, QWidget *parent = nullptr);
    void setIcon(const QString &icon);
    QString iconName() const { return icon_; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    void setBadge(int count);
    int badge() const { return badge_; }
    // The badge as it is drawn; empty when hidden.
    QString badgeText() const { return badge_ > 0 ? QString::number(badge_) : QString(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString icon_;
    bool active_ = false;
    int badge_ = 0;
};

class KavRail final : public QWidget {
    Q_OBJECT
public:
    explicit KavRail(QWidget *parent = nullptr);

    void setState(const KavRailState &state);
    const KavRailState &state() const { return state_; }
    void setOnSelect(std::function<void(KavShellView)> onSelect) { onSelect_ = std::move(onSelect); }
    void setOnToggleTheme(std::function<void()> onToggle) { onToggleTheme_ = std::move(onToggle); }
    // The simulated incoming call of the demo chrome.
    void setOnSimulateCall(std::function<void()> onSimulate) { onSimulateCall_ = std::move(onSimulate); }

    KavRailButton *button(KavShellView view) const;
    KavRailButton *themeButton() const { return theme_; }
    KavRailButton *simulateCallButton() const { return simCall_; }
    // What the column shows from the top, for tests: "mark", "divider", "sim-call", "theme" and
    // view indices as numbers.
    QStringList visibleOrder() const;

    static QString label(KavShellView view, UiLanguage language);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Item {
        KavShellView view;
        int divider; // 0 none, -1 above, +1 below
    };
    void rebuildVisibility();

    KavRailState state_;
    std::function<void(KavShellView)> onSelect_;
    std::function<void()> onToggleTheme_;
    std::function<void()> onSimulateCall_;
    QWidget *mark_;
    std::vector<std::pair<KavShellView, KavRailButton *>> buttons_;
    std::vector<std::pair<QWidget *, std::pair<KavShellView, int>>> dividers_;
    KavRailButton *simCall_;
    KavRailButton *theme_;
    QWidget *scroll_;
    QVBoxLayout *column_;
};

// The rail over the content below 1024 pixels: a scrim that closes it on a tap, and the rail
// sliding in from the left edge.
class KavRailDrawerOverlay final : public QWidget {
    Q_OBJECT
public:
    KavRailDrawerOverlay(QWidget *content, KavRail *rail, QWidget *parent = nullptr);
    // Docked (1024 pixels and more): the rail stands in the window frame and the drawer holds
    // only the content; the owner places the rail.
    void setDocked(bool docked);
    bool isDocked() const { return docked_; }
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    // 0 hidden .. 1 fully in.
    qreal position() const { return position_; }
    QWidget *scrim() const { return scrim_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QWidget *content_;
    KavRail *rail_;
    QWidget *scrim_;
    std::function<void()> onClose_;
    KavAnimation *slide_;
    bool open_ = false;
    bool docked_ = false;
    qreal position_ = 0, from_ = 0, to_ = 0;
};

} // namespace varnel::ui
