#pragma once
// The options window's encryption tab as far as the device link needs it: the tab's title, its
// hint, and "Link a device…", which the holder answers (the signed-in window runs the link
// flows). The recovery-code and history-restore tasks of the tab join it with the options
// window. GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace varnel::ui {

// The outline button of the options window: bgElevated inside a 1 px border, a bold label.
class KavOptionsOutlineButton final : public KavPaintedButton {
    Q_OBJECT
public:
    explicit KavOptionsOutlineButton(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
};

class KavEncryptionTab final : public QWidget {
    Q_OBJECT
public:
    explicit KavEncryptionTab(UiLanguage language, QWidget *parent = nullptr);

    void setLanguage(UiLanguage language);
    void setOnLinkDevice(std::function<void()> onLinkDevice) { onLinkDevice_ = std::move(onLinkDevice); }

    QLabel *titleLabel() const { return title_; }
    QLabel *hintLabel() const { return hint_; }
    QAbstractButton *linkDeviceButton() const { return link_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *title_;
    QLabel *hint_;
    KavOptionsOutlineButton *link_;
    std::function<void()> onLinkDevice_;
};

} // namespace varnel::ui
