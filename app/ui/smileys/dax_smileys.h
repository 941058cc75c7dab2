#pragma once
// The second set: 200 still smileys, each one image asset, all named "dax-...". `DaxSmiley`
// draws one in a square, fitted inside and unfiltered, so the small pictures stay crisp.

#include <QImage>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <span>

namespace varnel::ui {

inline constexpr int kDaxSmileyCount = 200;

// The 200 names in the set's order.
std::span<const char *const> daxSmileyNames();
// True when the name is exactly one of the set's names.
bool isDaxSmiley(QStringView name);
// "assets/smilyes/dax/" + name + ".webp"
QString daxSmileyAsset(QStringView name);

// The decoded picture of a second-set smiley from the embedded assets, read once per name and
// kept for the process; a null image when the name is not in the set or the asset is missing
// (asked again next time). GUI thread.
QImage daxSmileyImage(QStringView name);

// Draws the picture fitted inside `box` (contain), centred, without smoothing.
void paintDaxSmiley(QPainter &painter, const QRectF &box, const QImage &image);

class DaxSmiley final : public QWidget {
    Q_OBJECT
public:
    DaxSmiley(const QString &name, qreal size, QWidget *parent = nullptr);

    void setName(const QString &name);
    QString name() const { return name_; }
    void setSmileySize(qreal size);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString name_;
    qreal size_;
    QImage image_;
};

} // namespace varnel::ui
