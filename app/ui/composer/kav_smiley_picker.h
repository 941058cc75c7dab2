#pragma once
// The smiley sheet the composer's Emoji button opens: the animated sheet smileys first, the
// second set below, in one scroll area. A click hands the smiley's name to the pick callback;
// a sheet smiley animates only while the pointer is over it.

#include <QString>
#include <QWidget>

#include <span>

class QScrollArea;

namespace varnel::ui {

class KavSmileyGrid;

class KavSmileyPicker : public QWidget {
    Q_OBJECT
public:
    explicit KavSmileyPicker(QWidget *parent = nullptr);

    KavSmileyGrid *sheetGrid() const { return sheet_; }
    KavSmileyGrid *daxGrid() const { return dax_; }
    QScrollArea *scrollArea() const { return scroll_; }

signals:
    void picked(const QString &name);
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    KavSmileyGrid *sheet_;
    KavSmileyGrid *dax_;
    QScrollArea *scroll_;
};

// All cells of one set, painted, in a fixed number of columns; rows keep their height and the
// cells narrow with the width.
class KavSmileyGrid : public QWidget {
    Q_OBJECT
public:
    enum class Set { sheet, dax };
    KavSmileyGrid(Set set, QWidget *parent = nullptr);

    int cellCount() const;
    int rowCount() const;
    QString nameAt(int index) const;
    QRect cellRect(int index) const;
    int hovered() const { return hovered_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override;
    QSize sizeHint() const override;

signals:
    void cellClicked(int index);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    int cellAt(const QPoint &pos) const;
    void setHovered(int index);

    Set set_;
    int hovered_ = -1;
    QObject *hold_ = nullptr;
};

} // namespace varnel::ui
