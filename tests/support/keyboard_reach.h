#pragma once
// Where the keyboard may stand: a focused control a person can see, for the keyboard tests that
// walk the Tab chain and the arrows.

#include <QString>
#include <QWidget>

namespace varnel::test {

// Why the keyboard may not stand on `widget` (empty when it may): it must be shown, and what the
// window shows at its middle must be the control itself (or a part of it), not something laid
// over it.
inline QString unreachableWhy(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("no focus");
    const QString name =
        QStringLiteral("%1 '%2' in %3")
            .arg(QString::fromLatin1(widget->metaObject()->className()), widget->accessibleName(),
                 widget->parentWidget() ? QString::fromLatin1(widget->parentWidget()->metaObject()->className())
                                        : QString());
    if (!widget->isVisible())
        return QStringLiteral("hidden: %1").arg(name);
    QWidget *window = widget->window();
    QWidget *top = window->childAt(widget->mapTo(window, widget->rect().center()));
    if (top != widget && !widget->isAncestorOf(top)) {
        return QStringLiteral("%1 covered by %2")
            .arg(name, top ? QString::fromLatin1(top->metaObject()->className()) : QStringLiteral("nothing"));
    }
    return {};
}

} // namespace varnel::test
