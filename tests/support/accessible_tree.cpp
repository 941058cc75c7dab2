/*
 * Walks Qt's accessibility tree recursively and reports on what it finds there. Both public walks
 * feed one recursive helper, which builds each object's path on the way down and hands it to the
 * caller's callback. The search for unnamed controls runs on that walk, filters objects by
 * operability, then tests name and role. Nothing is kept between calls.
 */
#include "support/accessible_tree.h"

#include <QAbstractScrollArea>
#include <QWidget>

namespace varnel::test {

namespace {

QString describe(QAccessibleInterface *iface)
{
    const QString name = iface->text(QAccessible::Name);
    // The role is written in hexadecimal, so a button (0x2B) named Save reads "2b:QPushButton
    // 'Save'".
    QString role = QString::number(int(iface->role()), 16);
    if (QObject *object = iface->object())
        role += QLatin1Char(':') + QLatin1String(object->metaObject()->className());
    // The two-argument arg() substitutes in one pass, so a "%1" inside a name stays literal.
    return name.isEmpty() ? role : QStringLiteral("%1 '%2'").arg(role, name);
}

void walk(QAccessibleInterface *iface, const QString &path, int depth,
          const std::function<void(QAccessibleInterface *, const QString &)> &visit)
{
    // Deep enough for the whole window; a loop in the tree would otherwise never end.
    if (!iface || !iface->isValid() || depth > 64 || iface->state().invisible)
        return;
    const QString here = path.isEmpty() ? describe(iface) : path + QLatin1Char('/') + describe(iface);
    visit(iface, here);
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i)
        walk(iface->child(i), here, depth + 1, visit);
}

} // namespace

void walkAccessible(QAccessibleInterface *root,
                    const std::function<void(QAccessibleInterface *, const QString &path)> &visit)
{
    walk(root, QString(), 0, visit);
}

void walkAccessible(QWidget *root, const std::function<void(QAccessibleInterface *, const QString &path)> &visit)
{
    walk(QAccessible::queryAccessibleInterface(root), QString(), 0, visit);
}

bool isOperable(QAccessibleInterface *iface)
{
    const QAccessible::State state = iface->state();
    // Checked first, so a disabled control is not operable even if it is focusable or has a
    // button's role.
    if (state.disabled)
        return false;
    if (state.focusable)
        return true;
    switch (iface->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::ListItem:
    case QAccessible::TreeItem:
    case QAccessible::MenuItem:
    case QAccessible::EditableText:
        return true;
    default:
        break;
    }
    if (QAccessibleActionInterface *actions = iface->actionInterface()) {
        const QStringList names = actions->actionNames();
        return names.contains(QAccessibleActionInterface::pressAction()) ||
               names.contains(QAccessibleActionInterface::toggleAction()) ||
               names.contains(QAccessibleActionInterface::showMenuAction());
    }
    return false;
}

QStringList unnamedControls(QWidget *root)
{
    QStringList found;
    walkAccessible(root, [&found](QAccessibleInterface *iface, const QString &path) {
        if (!isOperable(iface))
            return;
        const QAccessible::Role role = iface->role();
        // Qt reads every scroll area as a client area; a plain widget that takes focus or
        // presses as one has no role of its own.
        const bool scrollArea = qobject_cast<QAbstractScrollArea *>(iface->object()) != nullptr;
        // Trimming makes a name of only spaces count as missing.
        if (iface->text(QAccessible::Name).trimmed().isEmpty() || role == QAccessible::NoRole ||
            (role == QAccessible::Client && !scrollArea))
            found << path;
    });
    return found;
}

QStringList childNames(QAccessibleInterface *iface)
{
    QStringList names;
    // Hidden children are included, and a null child adds an empty string, so positions match
    // child indexes. A null parent gives an empty list.
    for (int i = 0; iface && i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        names << (child ? child->text(QAccessible::Name) : QString());
    }
    return names;
}

} // namespace varnel::test
