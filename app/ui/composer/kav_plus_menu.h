#pragma once
// The composer's plus menu: a small card above the Attach button with three rows (voice message,
// image, file). It opens as a popup route on the window's overlay, so a click beside it or
// Escape closes it; a row closes it and then runs its action.

#include "varnel/ui/controls/ui_language.h"

#include "varnel/ui/controls/kav_painted_button.h"
#include <QWidget>

namespace varnel::ui {

// One row: a glyph and a label, lit under the pointer.
class KavPlusMenuRow final : public KavPaintedButton {
    Q_OBJECT
public:
    KavPlusMenuRow(QString glyph, const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString glyph_;
};

class KavPlusMenu final : public QWidget {
    Q_OBJECT
public:
    enum class Item { voiceMessage, image, file };

    explicit KavPlusMenu(UiLanguage language, QWidget *parent = nullptr);

    KavPlusMenuRow *row(Item item) const;
    QStringList labels() const;
    QSize sizeHint() const override;

signals:
    void chosen(varnel::ui::KavPlusMenu::Item item);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<KavPlusMenuRow *> rows_;
};

} // namespace varnel::ui
