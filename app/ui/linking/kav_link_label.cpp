/*
 * Builds wrapped plain-text labels and keeps their colour in step with the theme. The token is a
 * pointer to a palette member, so each theme change reads the current palette again.
 */
#include "varnel/ui/linking/kav_link_label.h"

#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

namespace varnel::ui {

namespace {

void applyColor(QLabel *label, KavColorToken color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kav().*color);
    label->setPalette(palette);
}

} // namespace

QLabel *makeKavLinkLabel(const QString &text, qreal px, int weight, KavColorToken color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, so markup in it is never interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(KavType::sansStyle({.size = px, .weight = weight}).font);
    setKavLinkLabelColor(label, color);
    return label;
}

void setKavLinkLabelColor(QLabel *label, KavColorToken color)
{
    applyColor(label, color);
    // One connection per label, replaced when the token changes.
    const char *kSlot = "kavLinkColorConnection";
    if (auto *old = label->property(kSlot).value<QObject *>())
        delete old;
    // Child of the label, so the captured label pointer cannot outlive it.
    auto *follower = new QObject(label);
    label->setProperty(kSlot, QVariant::fromValue(follower));
    QObject::connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, follower,
                     [label, color] { applyColor(label, color); });
}

} // namespace varnel::ui
