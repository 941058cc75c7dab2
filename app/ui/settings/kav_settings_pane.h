#pragma once
// The options pane: a framed window titled "Options" with the selected tab's title and content
// in a scrolling body over the product's watermark, and a footer with Cancel and OK (none on
// the account tab). In the single-pane layout it is compact and its title bar starts with a
// back chevron.
//
// It holds no state of its own: the shell hands it its inputs on every change and it updates in
// place. It also makes the tab list the roster column shows (navigation()).

#include "varnel/ui/settings/kav_settings_content.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/shell/options_host.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace varnel::ui {

class KavSettingsButton;

class KavSettingsPane final : public QWidget, public KavSettingsPaneView {
    Q_OBJECT
public:
    explicit KavSettingsPane(KavSettingsParts parts = {}, QWidget *parent = nullptr);
    ~KavSettingsPane() override;

    QWidget *widget() override { return this; }
    void setInputs(const KavSettingsPaneInputs &inputs) override;
    QWidget *navigation() override;

    const KavSettingsPaneInputs &inputs() const { return inputs_; }
    KavSettingsTabContent *content() const { return content_; }
    KavSettingsNav *nav() const { return nav_; }
    QLabel *paneTitle() const { return paneTitle_; }
    QAbstractButton *backButton() const { return back_; }
    QAbstractButton *cancelButton() const;
    QAbstractButton *okButton() const;
    QWidget *footer() const;
    QLabel *watermark() const { return watermark_; }
    QScrollArea *body() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Frame;
    class TitleBar;
    class Footer;
    void placeWatermark();
    void orderFocusChain();

    KavSettingsPaneInputs inputs_;
    QWidget *frame_;
    TitleBar *titleBar_;
    QAbstractButton *back_;
    QWidget *bodyHost_;
    QScrollArea *scroll_;
    QLabel *paneTitle_;
    KavSettingsTabContent *content_;
    QLabel *watermark_;
    QWidget *footer_;
    KavSettingsButton *cancel_;
    KavSettingsButton *ok_;
    QPointer<KavSettingsNav> nav_;
};

} // namespace varnel::ui
