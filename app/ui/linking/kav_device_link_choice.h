#pragma once
// The sheet that asks which side of a link this device takes: it shows its own code, or it scans
// the other device's. One instruction over two list rows, at the bottom of the window; a row
// closes the sheet with its choice ("show" or "scan"), a press outside or Escape with none.
// GUI thread only.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_overlay.h"

#include "varnel/ui/controls/kav_painted_button.h"
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace varnel::ui {

// One row of the sheet: a line icon and a label, a tint under the pointer.
class KavLinkChoiceRow final : public KavPaintedButton {
    Q_OBJECT
public:
    KavLinkChoiceRow(const QString &icon, const QString &label, QWidget *parent = nullptr);
    QString icon() const { return icon_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString icon_;
};

class KavDeviceLinkChoiceSheet final : public QWidget {
    Q_OBJECT
public:
    static const QString kShow;
    static const QString kScan;

    explicit KavDeviceLinkChoiceSheet(UiLanguage language, QWidget *parent = nullptr);
    // The route the rows close; set by whoever opens the sheet.
    void setRoute(KavRoute *route) { route_ = route; }

    KavLinkChoiceRow *showRow() const { return show_; }
    KavLinkChoiceRow *scanRow() const { return scan_; }
    QLabel *instructionLabel() const { return instruction_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *instruction_;
    KavLinkChoiceRow *show_;
    KavLinkChoiceRow *scan_;
    QPointer<KavRoute> route_;
};

// Opens the sheet on the overlay and completes with the choice: kShow, kScan, or empty when it
// was dismissed.
QCoro::Task<QString> chooseKavDeviceLinkSide(KavOverlay *overlay, UiLanguage language);

} // namespace varnel::ui
