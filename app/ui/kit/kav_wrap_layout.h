#pragma once
// A row of widgets that wraps onto further lines when the width runs out, left-aligned, with
// one gap between widgets and between lines. Each widget keeps its size hint.

#include <QLayout>

#include <vector>

namespace varnel::ui {

class KavWrapLayout final : public QLayout {
public:
    explicit KavWrapLayout(int gap, QWidget *parent = nullptr);
    ~KavWrapLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items within `rect` (when `apply`) and returns the height they take.
    int arrange(const QRect &rect, bool apply) const;

    std::vector<QLayoutItem *> items_;
    int gap_;
};

} // namespace varnel::ui
