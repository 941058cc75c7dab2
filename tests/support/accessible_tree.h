#pragma once
// The interface as a screen reader walks it: Qt's accessibility tree from a widget down, read
// through the same QAccessibleInterface calls the platform bridge makes. Hidden subtrees are
// left out, as a reader leaves them out.

#include <QAccessible>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace varnel::test {

// Every object shown under `root`, depth first, parents before children; `visit` gets each
// interface and its path ("Window/Dialog 'Sign out'/Button").
void walkAccessible(QAccessibleInterface *root,
                    const std::function<void(QAccessibleInterface *, const QString &path)> &visit);
void walkAccessible(QWidget *root, const std::function<void(QAccessibleInterface *, const QString &path)> &visit);

// An object a person can reach with the keyboard or press: focusable, or offering a press,
// toggle or menu action, or a control by its role.
bool isOperable(QAccessibleInterface *iface);

// The operable objects under `root` that a reader could not tell apart: no name, or no role
// (none, or the bare client area of a plain widget; a scroll area is one by Qt's own reading). Each as its path, role
// number and class.
QStringList unnamedControls(QWidget *root);

// The names of `iface`'s children, in order.
QStringList childNames(QAccessibleInterface *iface);

} // namespace varnel::test
