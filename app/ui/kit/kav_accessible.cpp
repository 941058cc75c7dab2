/*
 * Lets assistive technology read lists that paint their own rows. Qt asks factory() for an
 * interface; a widget that implements KavAccessibleRows gets a KavAccessibleList, other objects go
 * to the registered makers. The list makes a RowInterface when a row is first asked for, registers
 * it with Qt and remembers its id under the row's key, so that rows can move without losing their
 * interface. After a change the widget calls kavAccessibleRowsChanged(), which drops interfaces of
 * vanished rows before it announces the current one.
 */
#include "varnel/ui/kit/kav_accessible.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace varnel::ui {

namespace {

struct Maker {
    QString className;
    KavAccessibleMaker make;
};

// A function-local static is built on first use, so a registration made during static
// initialisation still finds a constructed list.
std::vector<Maker> &makers()
{
    static std::vector<Maker> list;
    return list;
}

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Tested before the makers, so a widget with rows reads as a list even if a maker is
    // registered for its class.
    if (auto *rows = dynamic_cast<KavAccessibleRows *>(object)) {
        if (auto *widget = qobject_cast<QWidget *>(object))
            return new KavAccessibleList(widget, rows);
    }
    // Qt asks again with each base class name while the answer is null, which is how a maker
    // registered for a base also serves derived classes.
    for (const Maker &maker : makers()) {
        if (maker.className == className)
            return maker.make(object);
    }
    return nullptr;
}

// One painted row. It holds the list and the row's key, never the row's values: every answer
// is asked of the list afresh, so a reader hears the row as it is painted now.
class RowInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowInterface(QWidget *list, KavAccessibleRows *rows, QString key) : list_(list), rows_(rows), key_(std::move(key))
    {
    }

    bool isValid() const override { return list_ && index() >= 0; }
    QObject *object() const override { return nullptr; }
    // A row has no window of its own, so it reports the one its list sits in.
    QWindow *window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const int at = index();
        if (at < 0)
            return {};
        switch (t) {
        case QAccessible::Name:
            return rows_->accessibleRow(at).name;
        case QAccessible::Description:
            return rows_->accessibleRow(at).description;
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const int at = index();
        if (at < 0)
            return {};
        // Rows report list coordinates while Qt expects screen coordinates. An empty rect stays
        // empty rather than becoming a point on the screen.
        const QRect box = rows_->accessibleRow(at).rect;
        return box.isEmpty() ? QRect() : QRect(list_->mapToGlobal(box.topLeft()), box.size());
    }

    QAccessible::Role role() const override
    {
        const int at = index();
        return at < 0 ? QAccessible::ListItem : rows_->accessibleRow(at).role;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const int at = index();
        if (at < 0) {
            state.invalid = true;
            return state;
        }
        const KavAccessibleRow row = rows_->accessibleRow(at);
        state.selectable = row.selectable;
        state.selected = row.selected;
        // A selectable row counts as focusable even when the list itself takes no keyboard focus.
        state.focusable = list_->focusPolicy() != Qt::NoFocus || row.selectable;
        // Keyboard focus may sit in another widget than the list. The current row then counts as
        // focused while that scope, or a widget inside it, has the focus.
        QWidget *scope = rows_->accessibleFocusScope() ? rows_->accessibleFocusScope() : list_.data();
        state.focused = row.current && (scope->hasFocus() || scope->isAncestorOf(QApplication::focusWidget()));
        state.active = row.current;
        state.expandable = row.expandable;
        // Both flags stay off for a row that cannot expand, whatever its expanded value says, so a
        // reader does not announce a leaf as collapsed.
        state.expanded = row.expandable && row.expanded;
        state.collapsed = row.expandable && !row.expanded;
        state.invisible = !list_->isVisible() || row.rect.isEmpty();
        // A row scrolled out of view is offscreen but not invisible: in a list 300 high, a row
        // whose rect starts at y = 300 no longer intersects it. An invisible row is offscreen as
        // well.
        state.offscreen = state.invisible || !list_->rect().intersects(row.rect);
        state.disabled = !list_->isEnabled();
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt reaches the action interface through this cast, so without it a reader would find no
        // press action.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // Looked up at the moment of the press, so a row that has moved is activated at its new
        // position and one that has left does nothing.
        const int at = index();
        if (name == pressAction() && at >= 0)
            rows_->activateAccessibleRow(at);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    const QString &key() const { return key_; }

private:
    // Finds the row's present position by its key, or -1 when the row or the list is gone. It
    // scans from the top, so with duplicate keys the first row answers. Methods that use rows_ go
    // through here first.
    int index() const
    {
        if (!list_)
            return -1;
        const int count = rows_->accessibleRowCount();
        for (int i = 0; i < count; ++i) {
            if (rows_->accessibleRowKey(i) == key_)
                return i;
        }
        return -1;
    }

    QPointer<QWidget> list_;
    // A plain pointer that does not notice the list's deletion; list_ does, and index() checks it
    // before rows_ is touched.
    KavAccessibleRows *rows_;
    QString key_;
};

} // namespace

void kavInstallAccessibleFactory()
{
    // The static's initialiser runs once, so repeated calls do not install the factory again.
    static const bool installed = (QAccessible::installFactory(&factory), true);
    Q_UNUSED(installed);
}

void kavRegisterAccessible(const char *className, KavAccessibleMaker make)
{
    kavInstallAccessibleFactory();
    const QString name = QString::fromLatin1(className);
    // Returning on a known name keeps the list from growing when a constructor registers its class
    // each time.
    for (const Maker &maker : makers()) {
        if (maker.className == name)
            return;
    }
    makers().push_back(Maker{name, std::move(make)});
}

KavAccessibleList::KavAccessibleList(QWidget *widget, KavAccessibleRows *rows, QAccessible::Role role)
    : QAccessibleWidget(widget, role), rows_(rows)
{
}

KavAccessibleList::~KavAccessibleList()
{
    // Registered interfaces live in Qt's cache and would outlast the list if they were not deleted
    // here.
    for (const QAccessible::Id id : std::as_const(children_))
        QAccessible::deleteAccessibleInterface(id);
}

int KavAccessibleList::childCount() const
{
    return rows_->accessibleRowCount();
}

QAccessibleInterface *KavAccessibleList::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    const QString key = rows_->accessibleRowKey(index);
    // The id may outlive its interface. If Qt no longer knows it, a new interface is made below
    // and its id replaces the stale one.
    if (const auto found = children_.constFind(key); found != children_.cend()) {
        if (QAccessibleInterface *known = QAccessible::accessibleInterface(*found))
            return known;
    }
    auto *made = new RowInterface(widget(), rows_, key);
    // Registration hands the interface to Qt and yields the id that prune() and the destructor
    // later delete it by.
    children_.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
}

int KavAccessibleList::indexOfKey(const QString &key) const
{
    const int count = childCount();
    for (int i = 0; i < count; ++i) {
        if (rows_->accessibleRowKey(i) == key)
            return i;
    }
    return -1;
}

// Goes from interface to key to present position, so it recognises children that child() has
// handed out and still gives the right index after a reorder.
int KavAccessibleList::indexOfChild(const QAccessibleInterface *child) const
{
    for (auto it = children_.cbegin(); it != children_.cend(); ++it) {
        if (QAccessible::accessibleInterface(it.value()) == child)
            return indexOfKey(it.key());
    }
    return -1;
}

QAccessibleInterface *KavAccessibleList::childAt(int x, int y) const
{
    // Row rects are in widget coordinates, so the screen point is mapped once before the scan.
    // Where rects overlap, the lower index wins.
    const QPoint at = widget()->mapFromGlobal(QPoint(x, y));
    const int count = childCount();
    for (int i = 0; i < count; ++i) {
        if (rows_->accessibleRow(i).rect.contains(at))
            return child(i);
    }
    return nullptr;
}

// Returns the first current row whether or not the keyboard is there; state().focused tells that.
QAccessibleInterface *KavAccessibleList::focusChild() const
{
    const int count = childCount();
    for (int i = 0; i < count; ++i) {
        if (rows_->accessibleRow(i).current)
            return child(i);
    }
    return nullptr;
}

void KavAccessibleList::prune()
{
    // erase() already returns the next entry, so the iterator advances by hand only past entries
    // that stay. The interface is deleted first, while its id can still be read from the entry.
    for (auto it = children_.begin(); it != children_.end();) {
        QAccessibleInterface *known = QAccessible::accessibleInterface(it.value());
        if (known && known->isValid()) {
            ++it;
            continue;
        }
        if (known)
            QAccessible::deleteAccessibleInterface(it.value());
        it = children_.erase(it);
    }
}

void kavAccessibleRowsChanged(QWidget *list, bool currentMoved)
{
    auto *iface = dynamic_cast<KavAccessibleList *>(QAccessible::queryAccessibleInterface(list));
    if (!iface)
        return;
    // Runs even when the current row stayed, since rows may have left.
    iface->prune();
    if (!currentMoved)
        return;
    QAccessibleInterface *current = iface->focusChild();
    if (!current)
        return;
    QAccessibleEvent selection(current, QAccessible::Selection);
    QAccessible::updateAccessibility(&selection);
    // Focus is announced only when the keyboard really is on this row; otherwise a change in an
    // unfocused list would pull the reader away.
    if (current->state().focused) {
        QAccessibleEvent focus(current, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void kavAccessibleCheckedChanged(QWidget *widget)
{
    QAccessible::State changed;
    // The flag names which state changed, not its new value, so it is set for unchecking too.
    changed.checked = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace varnel::ui
