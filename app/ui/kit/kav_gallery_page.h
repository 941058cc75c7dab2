#pragma once
// A page for gallery scenes: the app background, a title, section heads, and a content area
// the scene paints into. A scene that paints subclasses it; one made of widgets puts them in
// body() (a vertical layout) instead.

#include "varnel/ui/kit/kav_gallery.h"

#include <QWidget>

class QVBoxLayout;

namespace varnel::ui {

class KavGalleryPage : public QWidget {
public:
    KavGalleryPage(const KavGalleryContext &ctx, const QString &title, QWidget *parent = nullptr);

    // Widgets of a scene go here, under the title.
    QVBoxLayout *body();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    static constexpr int kPadding = 24;
    static constexpr int kTitleHeight = 40;
    static constexpr int kSectionHeight = 34;

protected:
    // Painted scenes: the height the content needs at `width`, and its painting.
    virtual int contentHeight(int width) const;
    virtual void paintContent(QPainter &, const QRect &) {}
    // A section head at `y`; returns the y below it.
    int paintSection(QPainter &p, const QRect &area, int y, const QString &title) const;
    static int sectionHeight() { return kSectionHeight; }

    void paintEvent(QPaintEvent *event) override;

    KavGalleryContext context_;

private:
    QString title_;
    QVBoxLayout *body_ = nullptr;
};

// The window behind a dialog scene: a side list and a few bubbles, quiet under the scrim.
class KavGalleryBackdrop final : public QWidget {
public:
    KavGalleryBackdrop(int width, int sideWidth);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kHeight = 560;
    int sideWidth_;
};

} // namespace varnel::ui
