#pragma once
// The square icon button of the composer, the chat header and the search panel: a glyph that
// brightens on hover and takes the accent while active.

#include "varnel/ui/controls/kav_painted_button.h"

#include <QColor>
#include <QString>

#include <functional>

namespace varnel::ui {

class KavComposerIconButton : public KavPaintedButton {
    Q_OBJECT
public:
    KavComposerIconButton(QString glyph, const QString &tooltip, int box, int glyphSize, QWidget *parent = nullptr);

    // The hint shown on hover, as plain text (a language change sets it again).
    void setTooltipText(const QString &tooltip);
    void setActive(bool active);
    bool isActive() const { return active_; }
    void setGlyph(const QString &glyph);
    // The glyph's resting colour in place of the default one (hover and active keep theirs).
    void setGlyphColor(std::function<QColor()> color);
    QSize sizeHint() const override { return {box_, box_}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString glyph_;
    int box_;
    int glyphSize_;
    bool active_ = false;
    std::function<QColor()> glyphColor_;
};

} // namespace varnel::ui
