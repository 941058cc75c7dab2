/*
 * Turns the names of a fixed list of still pictures into decoded images and draws them, either
 * with any painter or in a small widget. A name is checked against the list, mapped to a resource
 * path, decoded on first use and then served from a cache shared by the whole process. The widget
 * keeps its own handle to the image, so painting does no lookup or decoding. The cache has no
 * lock, so these calls belong on one thread, the GUI thread.
 */
#include "varnel/ui/smileys/dax_smileys.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace varnel::ui {

namespace {

// The array's length is fixed by kDaxSmileyCount, so the two change together: a longer list does
// not compile, and a shorter one leaves null pointers at the end that daxSmileyNames() would hand
// out.
constexpr std::array<const char *, kDaxSmileyCount> kDaxNames = {
    "dax-beer",          "dax-clover",      "dax-apple-no",
    "dax-school",        "dax-flowers",     "dax-walk",
    "dax-walk-pale",     "dax-mail",        "dax-clover-2",
    "dax-sad",           "dax-star",        "dax-meeting",
    "dax-music",         "dax-boss",        "dax-clover-3",
    "dax-sick",          "dax-chat",        "dax-help",
    "dax-lens",          "dax-money",       "dax-bell",
    "dax-badge",         "dax-cart",        "dax-home-star",
    "dax-cabbage",       "dax-feet",        "dax-party",
    "dax-factory",       "dax-castle",      "dax-ski",
    "dax-sleep",         "dax-bulb",        "dax-tools",
    "dax-folder",        "dax-eat",         "dax-heart",
    "dax-typewriter",    "dax-star-smile",  "dax-sprouts",
    "dax-id-card",       "dax-eye",         "dax-boy",
    "dax-apple-ok",      "dax-flower",      "dax-chicken",
    "dax-chat-2",        "dax-star-clock",  "dax-printer",
    "dax-game",          "dax-friends",     "dax-unsure",
    "dax-phone-ring",    "dax-shy",         "dax-kav",
    "dax-kav-2",         "dax-star-silver", "dax-search",
    "dax-shop",          "dax-lock",        "dax-devil",
    "dax-balloon",       "dax-sausage",     "dax-hotdog",
    "dax-paint",         "dax-blocked",     "dax-star-pink",
    "dax-resume",        "dax-student",     "dax-question",
    "dax-burger",        "dax-house-star",  "dax-talk",
    "dax-city",          "dax-gears",       "dax-battery",
    "dax-coffee",        "dax-mute",        "dax-spy",
    "dax-cool",          "dax-house",       "dax-bloodshot",
    "dax-headphones",    "dax-user",        "dax-stop",
    "dax-worker",        "dax-fever",       "dax-na",
    "dax-star-hollow",   "dax-heart-2",     "dax-home",
    "dax-music-sad",     "dax-music-happy", "dax-drawer",
    "dax-beer-2",        "dax-na-green",    "dax-sun",
    "dax-pager",         "dax-flower-pink", "dax-clover-gold",
    "dax-camera",        "dax-star-meh",    "dax-away",
    "dax-phone",         "dax-quote",       "dax-sad-green",
    "dax-phone-sad",     "dax-idea",        "dax-note",
    "dax-star-plain",    "dax-angel",       "dax-edit",
    "dax-na-cal",        "dax-devil-2",     "dax-alert",
    "dax-eye-purple",    "dax-run",         "dax-flower-white",
    "dax-frog",          "dax-sick-2",      "dax-pencil",
    "dax-couple",        "dax-clover-no",   "dax-cool-blue",
    "dax-angry",         "dax-folder-user", "dax-star-red",
    "dax-home-2",        "dax-building",    "dax-binoculars",
    "dax-check",         "dax-temple",      "dax-user-pink",
    "dax-flag",          "dax-boy-2",       "dax-hardhat",
    "dax-phone-2",       "dax-clover-face", "dax-video",
    "dax-headset",       "dax-cupid",       "dax-joystick",
    "dax-lens-2",        "dax-blocked-2",   "dax-plaque",
    "dax-boy-green",     "dax-shield",      "dax-kav-white",
    "dax-occupied",      "dax-grad",        "dax-boy-yellow",
    "dax-clover-shades", "dax-tv",          "dax-typewriter-2",
    "dax-sleep-2",       "dax-eating",      "dax-laptop",
    "dax-info",          "dax-calendar",    "dax-star-no",
    "dax-books",         "dax-question-2",  "dax-phone-3",
    "dax-blocked-3",     "dax-na-2",        "dax-home-3",
    "dax-shades",        "dax-cheese",      "dax-phone-green",
    "dax-cake",          "dax-coffee-2",    "dax-badge-2",
    "dax-eye-2",         "dax-smile",       "dax-away-2",
    "dax-speaker",       "dax-phone-black", "dax-board",
    "dax-building-red",  "dax-sick-boy",    "dax-duck",
    "dax-star-shades",   "dax-shirt",       "dax-phone-blue",
    "dax-repair",        "dax-tongue",      "dax-balloons",
    "dax-mail-open",     "dax-duck-2",      "dax-star-burger",
    "dax-pen",           "dax-lightbulb",   "dax-star-silver-2",
    "dax-tools-2",       "dax-honey",       "dax-nr",
    "dax-occupied-2",    "dax-grad-2",      "dax-box",
    "dax-star-happy",    "dax-toilet",
};

QHash<QString, QImage> &daxImages()
{
    // Built on first use. Only successfully decoded pictures are put in, so finding a key means
    // there is an image to draw.
    static QHash<QString, QImage> images;
    return images;
}

} // namespace

std::span<const char *const> daxSmileyNames()
{
    // The span points into a constant array with static lifetime, so callers may keep it.
    return kDaxNames;
}

bool isDaxSmiley(QStringView name)
{
    // Every name has the prefix; the quick test spares most tokens the walk.
    if (!name.startsWith(QLatin1String("dax-")))
        return false;
    // The match is exact and case-sensitive: "dax-Beer" passes the prefix test but equals no
    // entry.
    return std::any_of(kDaxNames.begin(), kDaxNames.end(), [&](const char *n) { return name == QLatin1String(n); });
}

QString daxSmileyAsset(QStringView name)
{
    // "dax-beer" becomes "assets/smilyes/dax/dax-beer.webp". The folder's spelling is part of the
    // resource path, so it can change only together with the embedded assets. The name is not
    // checked here.
    return QStringLiteral("assets/smilyes/dax/") + name.toString() + QStringLiteral(".webp");
}

QImage daxSmileyImage(QStringView name)
{
    // Checking first keeps arbitrary text out of both the resource path and the cache, which
    // therefore cannot outgrow the list.
    if (!isDaxSmiley(name))
        return {};
    const QString key = name.toString();
    auto &images = daxImages();
    if (const auto it = images.constFind(key); it != images.constEnd())
        return *it;
    // The ":/" prefix makes Qt read from the resources embedded in the program instead of the
    // disk.
    QImageReader reader(QStringLiteral(":/") + daxSmileyAsset(name));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Premultiplied ARGB is a format QPainter blends quickly. Converting before the insert means
    // the cost is paid once per picture, not at each paint.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    images.insert(key, image);
    return image;
}

void paintDaxSmiley(QPainter &painter, const QRectF &box, const QImage &image)
{
    // A null image has zero width and height, which the scale below would divide by.
    if (image.isNull() || box.isEmpty())
        return;
    // The smaller ratio makes both sides fit. A 32x16 picture in a 48x48 box gets min(1.5, 3) =
    // 1.5, is drawn at 48x24 and starts 12 below the top of the box.
    const qreal scale = std::min(box.width() / image.width(), box.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height());
    painter.save();
    // The hint is switched off explicitly because the caller's painter may have it on; save and
    // restore give the caller its own setting back.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image);
    painter.restore();
}

// size_ is set in the initialiser list because sizeHint(), called in the body, computes the fixed
// size from it.
DaxSmiley::DaxSmiley(const QString &name, qreal size, QWidget *parent) : QWidget(parent), size_(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setName(name);
    setFixedSize(sizeHint());
}

void DaxSmiley::setName(const QString &name)
{
    // The pictures are small and embedded, so the new one is there at once: no gap to bridge.
    name_ = name;
    // A name outside the list gives a null image: the widget then paints nothing, yet name() still
    // returns what was set.
    image_ = daxSmileyImage(name);
    update();
}

void DaxSmiley::setSmileySize(qreal size)
{
    // The image is kept at its own resolution and scaled while painting, so a new size needs no
    // new decoding.
    size_ = size;
    setFixedSize(sizeHint());
    update();
}

QSize DaxSmiley::sizeHint() const
{
    // Rounded up so that a fractional size is not cut off: 20.5 makes a 21 pixel widget, while
    // paintEvent() still draws in a 20.5 square from the top left corner.
    const int edge = int(std::ceil(size_));
    return {edge, edge};
}

void DaxSmiley::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintDaxSmiley(p, QRectF(0, 0, size_, size_), image_);
}

} // namespace varnel::ui
