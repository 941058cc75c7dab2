#pragma once
// The command palette overlay: one frosted card at the top of the window with the search field,
// the catalogue's groups painted in one list widget, and a footer of key hints. The keyboard
// focus stays in the field: Up and Down move the selection (clamped, never wrapping), Enter runs
// it, Escape closes. The widget covers the overlay; a press beside the card closes it.

#include "varnel/ui/command/cmdk_body_search.h"
#include "varnel/ui/command/cmdk_catalog.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/shell/shell_palette.h"

#include "sorvo/async/clock.h"

#include <QPixmap>
#include <QWidget>

namespace varnel::ui {

class KavSearchField;
class CmdkList;

class KavCommandPalette final : public QWidget, public KavCommandPaletteState {
    Q_OBJECT
public:
    explicit KavCommandPalette(UiLanguage language, sorvo::Clock &clock = sorvo::Clock::system(),
                               QWidget *parent = nullptr);
    ~KavCommandPalette() override;

    QWidget *widget() override { return this; }
    void setInputs(const KavCommandPaletteInputs &inputs) override;
    bool handleKey(QKeyEvent *event) override;

    // What the palette shows now; built afresh on every call.
    CommandPaletteModel model() const;
    int selected() const;
    QString query() const;
    void setQuery(const QString &text);
    QRect cardRect() const;
    KavSearchField *searchField() const { return search_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    friend class CmdkList;
    void onQuery();
    void move(int delta);
    void hover(int index);
    void run(int index);
    void rebuild();
    void layoutCard();
    void captureBackdrop();

    UiLanguage language_;
    KavCommandPaletteInputs inputs_;
    CmdkBodySearch body_;
    KavSearchField *search_;
    CmdkList *list_;
    QWidget *esc_;
    int selected_ = 0;
    bool keyboardNav_ = true;
    QPixmap backdrop_;
};

} // namespace varnel::ui
