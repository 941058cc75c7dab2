#include "varnel/ui/gallery/scenes/admin/admin_scenes.h"

#include "varnel/service/admin/admin_namespace.h"
#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/admin/kav_admin_online_content.h"
#include "varnel/ui/admin/kav_admin_requests_content.h"
#include "varnel/ui/admin/kav_admin_server_content.h"
#include "varnel/ui/admin/kav_admin_users_content.h"
#include "varnel/ui/admin/kav_admin_widgets.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_overlay.h"

#include "sorvo/plugins/form.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kPageHeight = 760;

sorvo::XmlElement note(const QString &text)
{
    sorvo::XmlElement element(QStringLiteral("note"), {{QStringLiteral("type"), QStringLiteral("info")}});
    element.appendText(text);
    return element;
}

sorvo::XmlElement resultForm(const QString &var, const QStringList &values)
{
    return sorvo::Form(sorvo::FormType::result, {sorvo::Field(values, var)}).toXML();
}

// Answers every command of the console at once with sample data.
sorvo::XmlElement sampleReply(const QString &request)
{
    const sorvo::XmlElement iq = sorvo::parseXmlDocument(request);
    const sorvo::XmlElement *command = iq.firstChildElement(u"command");
    const QString node = command ? command->attributeValue(u"node") : QString();
    const QString fragment = node.mid(node.indexOf(QLatin1Char('#')) + 1);
    sorvo::XmlElement content;
    if (fragment == QLatin1String("list-users")) {
        content =
            note(QStringLiteral("admin@varnel.example\tactive\nanna@varnel.example\tactive\n"
                                "boris@varnel.example\tdisabled\ncarla.mendes@varnel.example\tactive\n"
                                "dmytro@varnel.example\tactive\nelena_k@varnel.example\tactive\n"
                                "frank@varnel.example\tactive\ngrace.long-name-for-a-test@varnel.example\tactive"));
    } else if (fragment == QLatin1String("list-invite-requests")) {
        content = note(QStringLiteral("maria.ivanova@mail.example\t1741338300\n"
                                      "tom@post.example\t1741424700\nno-time@mail.example"));
    } else if (fragment == QLatin1String("list-sessions")) {
        content = note(QStringLiteral("admin@varnel.example/desk\nanna@varnel.example/laptop\n"
                                      "anna@varnel.example/phone\ndmytro@varnel.example/tablet"));
    } else if (fragment == QLatin1String("list")) {
        QStringList modules;
        for (const char *name :
             {"adhoc", "admin_adhoc",  "carbons",    "disco",       "http",   "http_file_share", "invites",
              "mam",   "pep",          "ping",       "register",    "roster", "saslauth",        "smacks",
              "tls",   "varnel_admin", "varnel_e2e", "varnel_push", "vcard",  "websocket"})
            modules << QLatin1String(name);
        content = resultForm(QStringLiteral("modules"), modules);
    } else if (fragment == QLatin1String("create-invite")) {
        content = note(QStringLiteral("https://varnel.example/invite#preauth=Kx7Qm2Lp9WzR"));
    } else {
        content = note(QStringLiteral("ok"));
    }
    sorvo::XmlElement reply(QStringLiteral("iq"), {{QStringLiteral("type"), QStringLiteral("result")},
                                                   {QStringLiteral("id"), iq.attributeValue(u"id")},
                                                   {QStringLiteral("from"), QStringLiteral("varnel.example")}});
    reply
        .appendElement(
            sorvo::XmlElement(QStringLiteral("command"), {{QStringLiteral("xmlns"), sorvo::ns::kCommands},
                                                          {QStringLiteral("node"), node},
                                                          {QStringLiteral("status"), QStringLiteral("completed")}}))
        .appendElement(std::move(content));
    return reply;
}

XmppAdminService &sampleService()
{
    static XmppAdminService service(
        QStringLiteral("admin@varnel.example"),
        [](QString iq, QString) -> QCoro::Task<std::optional<sorvo::XmlElement>> { co_return sampleReply(iq); });
    return service;
}

// A page of one tab inside a toast host, as the options pane holds it.
class TabPage final : public QWidget {
public:
    TabPage(const KavGalleryContext &ctx, QWidget *tab) : page_(new KavGalleryPage(ctx, QString(), this))
    {
        page_->body()->addWidget(tab);
        host_ = new KavAdminToastHost(page_, sorvo::Clock::system(), this);
        overlay_ = new KavOverlay(this);
        resize(ctx.width, kPageHeight);
    }
    KavOverlay *overlay() const { return overlay_; }
    KavAdminToastHost *host() const { return host_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return qMax(kPageHeight, page_->heightForWidth(width)); }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent *) override { host_->setGeometry(rect()); }

private:
    KavGalleryPage *page_;
    KavAdminToastHost *host_;
    KavOverlay *overlay_;
};

KavAdminUsersInputs usersInputs()
{
    KavAdminUsersInputs in;
    in.service = &sampleService();
    in.ownDomain = QStringLiteral("varnel.example");
    in.ownLocalPart = QStringLiteral("admin");
    in.onlineJids = {QStringLiteral("anna@varnel.example"), QStringLiteral("dmytro@varnel.example"),
                     QStringLiteral("boris@varnel.example")};
    return in;
}

QWidget *buildUsers(const KavGalleryContext &ctx)
{
    auto *users = new KavAdminUsersContent(usersInputs());
    users->toggleSelected(1, true);
    users->toggleSelected(4, true);
    return new TabPage(ctx, users);
}

QWidget *buildUserDialogs(const KavGalleryContext &ctx)
{
    auto *page = new KavGalleryPage(ctx, QStringLiteral("User dialogs"));
    auto *grid = new QGridLayout;
    const int columns = ctx.width >= 1200 ? 3 : ctx.width >= 800 ? 2 : 1;
    XmppAdminService *service = &sampleService();
    QList<QWidget *> dialogs;
    auto *add = new AdminAddUserDialog(service, QStringLiteral("varnel.example"), {QStringLiteral("anna")},
                                       UiLanguage::English);
    add->nameField()->setValue(QStringLiteral("olga"));
    emit add->nameField()->changed(QStringLiteral("olga"));
    dialogs.append(add);
    auto *taken = new AdminAddUserDialog(service, QStringLiteral("varnel.example"), {QStringLiteral("anna")},
                                         UiLanguage::English);
    taken->nameField()->setValue(QStringLiteral("anna"));
    emit taken->nameField()->changed(QStringLiteral("anna"));
    taken->passwordField()->setValue(QStringLiteral("abc"));
    taken->submit();
    dialogs.append(taken);
    auto *reset = new AdminResetPasswordDialog(service, QStringLiteral("anna@varnel.example"), UiLanguage::English);
    reset->passwordField()->setValue(QStringLiteral("secret-1"));
    reset->confirmField()->setValue(QStringLiteral("secret-2"));
    reset->submit();
    dialogs.append(reset);
    dialogs.append(new AdminBanUserDialog(service, QStringLiteral("anna@varnel.example"), false, UiLanguage::English));
    dialogs.append(new AdminBanUserDialog(service, QStringLiteral("boris@varnel.example"), true, UiLanguage::English));
    QList<AdminUserRow> rows;
    for (const char *name : {"anna", "boris", "carla", "dmytro", "elena", "frank", "grace", "hana", "ivan", "jon"})
        rows.append({QLatin1String(name), QLatin1String(name) + QStringLiteral("@varnel.example"), false, false});
    dialogs.append(new AdminDeleteUserDialog(service, rows, false, UiLanguage::English));
    dialogs.append(new AdminDeleteUserDialog(service, rows.mid(0, 1), false, UiLanguage::English));
    dialogs.append(new KavAdminKickDialog(service, QStringLiteral("anna@varnel.example/laptop"), UiLanguage::English));
    for (int i = 0; i < dialogs.size(); ++i)
        grid->addWidget(dialogs.at(i), i / columns, i % columns, Qt::AlignTop | Qt::AlignLeft);
    page->body()->addLayout(grid);
    return page;
}

QWidget *buildInvites(const KavGalleryContext &ctx)
{
    auto *page = new KavGalleryPage(ctx, QStringLiteral("Invite links"));
    auto *row = new QGridLayout;
    const QString link = QStringLiteral("https://varnel.example/invite#preauth=Kx7Qm2Lp9WzR");
    auto *plain = new AdminInviteLinkDialog(link, std::nullopt, UiLanguage::English);
    auto *copied = new AdminInviteLinkDialog(link, QStringLiteral("maria.ivanova@mail.example"), UiLanguage::English);
    emit copied->copyButton()->clicked();
    const bool wide = ctx.width >= 900;
    row->addWidget(plain, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    row->addWidget(copied, wide ? 0 : 1, wide ? 1 : 0, Qt::AlignTop | Qt::AlignLeft);
    page->body()->addLayout(row);
    return page;
}

QWidget *buildRequests(const KavGalleryContext &ctx)
{
    auto *page = new TabPage(ctx, new KavAdminRequestsContent(&sampleService(), {}, UiLanguage::English));
    page->host()->show(QStringLiteral("Email copied to clipboard"), false);
    return page;
}

QWidget *buildOnline(const KavGalleryContext &ctx)
{
    return new TabPage(ctx, new KavAdminOnlineContent(&sampleService(), UiLanguage::English));
}

QWidget *buildServer(const KavGalleryContext &ctx)
{
    auto *page = new TabPage(ctx, new KavAdminServerContent(&sampleService(), UiLanguage::English));
    page->host()->show(QStringLiteral("You don't have permission to execute this command"), true);
    return page;
}

} // namespace

void registerAdminScenes(KavGalleryRegistry &registry)
{
    registry.add({"admin-users", "The users tab: a table from 620 px, cards below", buildUsers});
    registry.add({"admin-user-dialogs", "Add, reset, ban, unban, delete and kick dialogs", buildUserDialogs});
    registry.add({"admin-invites", "The invite link dialogs, before and after Copy", buildInvites});
    registry.add({"admin-requests", "The invite requests tab with a toast", buildRequests});
    registry.add({"admin-online", "The online sessions tab", buildOnline});
    registry.add({"admin-server", "The server tab with a refusal toast", buildServer});
}

} // namespace varnel::ui
