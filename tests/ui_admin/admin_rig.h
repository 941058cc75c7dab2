#pragma once
// A window for the console's tests: a toast host on the manual clock holding the tab, the
// overlay the dialogs open on, and the administration client over the in-memory server.

#include "fake_admin_server.h"
#include "support/manual_clock.h"
#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/admin/kav_admin_widgets.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

namespace varnel::test {

class AdminRig {
public:
    explicit AdminRig(QString ownJid = QStringLiteral("admin@example.org"))
        : service(std::move(ownJid), server.rawIq(), clock), host(new ui::KavAdminToastHost(nullptr, clock, &window))
    {
        window.resize(1000, 800);
        host->setGeometry(window.rect());
        overlay = new ui::KavOverlay(&window);
        window.show();
    }

    void setTab(QWidget *tab)
    {
        host->setChild(tab);
        tab->setGeometry(host->rect());
    }

    template <typename D> D *dialog() const
    {
        ui::KavRoute *top = overlay->top();
        return top && top->isOpen() ? qobject_cast<D *>(top->content()) : nullptr;
    }

    int openDialogs() const
    {
        int open = 0;
        for (ui::KavRoute *route : overlay->routes())
            open += route->isOpen() && route->kind() == ui::KavRouteKind::Dialog ? 1 : 0;
        return open;
    }

    static void type(ui::KavLoginTextInput *input, const QString &text)
    {
        input->field()->clear();
        // Key by key as typed text, also outside ASCII.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(input->field(), &press);
        }
    }

    static void click(QWidget *widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    }

    ManualClock clock;
    FakeAdminServer server;
    XmppAdminService service;
    QWidget window;
    ui::KavAdminToastHost *host;
    ui::KavOverlay *overlay = nullptr;
};

} // namespace varnel::test
