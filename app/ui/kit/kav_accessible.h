#pragma once
// What painted widgets tell assistive technology. Qt describes its own widgets; ours paint
// themselves, so each says here what it is: a class registers an interface maker for its name,
// and a painted list (the roster, the palette) exposes its rows as children of its own, each
// with its text and state, the way a screen reader walks a list.
//
// Row interfaces are keyed by what the list calls the row (a JID, an item id), so a reader that
// holds one keeps it while the row lives; a row that left the list answers isValid() false and
// is dropped at the next change. GUI thread only.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>

namespace varnel::ui {

using KavAccessibleMaker = std::function<QAccessibleInterface *(QObject *object)>;

// Installs the factory that describes the kit's widgets: every widget that implements
// KavAccessibleRows reads as a list of its rows, and the classes registered below by their
// makers. Once per process; cheap after.
void kavInstallAccessibleFactory();

// Makes `make` answer for objects whose class (or a base of it) is `className`, as the meta
// object spells it ("varnel::ui::KavRosterTree"). The first registration of a name holds; safe to
// call from a constructor on every construction.
void kavRegisterAccessible(const char *className, KavAccessibleMaker make);

// One row of a painted list, as a reader hears it.
struct KavAccessibleRow {
    QString key; // stays with the row while it lives
    QString name;
    QString description;
    QAccessible::Role role = QAccessible::ListItem;
    QRect rect; // in the list widget's coordinates; empty while not laid out
    bool selectable = true;
    bool selected = false;
    bool current = false; // the row the keyboard is on
    bool expandable = false;
    bool expanded = false;
};

// What a painted list answers; the widget that paints the rows implements it (and calls
// kavInstallAccessibleFactory() once it exists).
class KavAccessibleRows {
public:
    virtual ~KavAccessibleRows() = default;
    virtual int accessibleRowCount() const = 0;
    virtual KavAccessibleRow accessibleRow(int index) const = 0;
    // The row's key alone; a list whose rows cost to describe answers it without the texts.
    virtual QString accessibleRowKey(int index) const { return accessibleRow(index).key; }
    // A reader's press on a row: what a click on it does.
    virtual void activateAccessibleRow(int index) = 0;
    // The widget whose keyboard focus the current row stands for; none: the list itself.
    virtual QWidget *accessibleFocusScope() const { return nullptr; }
};

// The interface of a painted list: role List (or `role`), its rows as children.
class KavAccessibleList : public QAccessibleWidget {
public:
    KavAccessibleList(QWidget *widget, KavAccessibleRows *rows, QAccessible::Role role = QAccessible::List);
    ~KavAccessibleList() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    KavAccessibleRows *rows() const { return rows_; }
    int indexOfKey(const QString &key) const;
    // Forgets interfaces of rows that left the list.
    void prune();

private:
    KavAccessibleRows *rows_;
    mutable QHash<QString, QAccessible::Id> children_;
};

// Tells assistive technology that the list's rows changed; the current row moved, when
// `currentMoved`. Costs nothing while no reader listens.
void kavAccessibleRowsChanged(QWidget *list, bool currentMoved);

// Tells assistive technology that `widget`'s checked state changed.
void kavAccessibleCheckedChanged(QWidget *widget);

} // namespace varnel::ui
