/*
 * Shows the server's modules in two columns and sends it two commands, a configuration reload and
 * a shutdown. loading_ covers the module query and busy_ a command on its way; refresh() turns
 * them into the state of the buttons, and the command methods test them again before starting.
 * loadTask() stores the names in modules_ for the title and passes a copy to the list widget,
 * which lays out and paints them itself. A shutdown asks for confirmation first. Each task checks
 * its owner guard after waiting and reports its end with a signal.
 */
#include "varnel/ui/admin/kav_admin_server_content.h"

#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/ui/admin/admin_call.h"
#include "varnel/ui/admin/admin_metrics.h"
#include "varnel/ui/admin/admin_texts.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/admin/kav_admin_widgets.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel::ui {

using M = KavAdminMetrics;
namespace T = admin_text;

// ---- module list -------------------------------------------------------------------------------

KavAdminModuleList::KavAdminModuleList(QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
}

// The height depends on the number of names, so a new list changes the size as well as the
// picture. updateGeometry() tells the surroundings about the new hint, and resize() applies the
// height at once while keeping the width.
void KavAdminModuleList::setModules(QStringList modules)
{
    modules_ = std::move(modules);
    updateGeometry();
    resize(width(), sizeHint().height());
    update();
}

// Rounds up, so an odd name goes to the left: 5 modules split into 3 and 2, 1 into 1 and 0, and
// none into two empty columns. secondColumn() must start at the same index, or names would be lost
// or doubled.
QStringList KavAdminModuleList::firstColumn() const
{
    return modules_.mid(0, (modules_.size() + 1) / 2);
}

QStringList KavAdminModuleList::secondColumn() const
{
    return modules_.mid((modules_.size() + 1) / 2);
}

// Rounded up to whole pixels: a product of 18.6 gives 19. sizeHint() and paintEvent() both use
// this value, so the painted lines fill exactly the height asked for.
int KavAdminModuleList::lineHeight() const
{
    return qCeil(M::kSmallText * M::kModuleLineHeight);
}

// The first column is never shorter than the second, so its length alone gives the height: 5
// modules need 3 lines plus the padding above and below.
QSize KavAdminModuleList::sizeHint() const
{
    return {M::kDialogBody, 2 * M::kModulePadV + int(firstColumn().size()) * lineHeight()};
}

void KavAdminModuleList::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(KavType::monoStyle(std::nullopt, M::kSmallText).font);
    p.setPen(kav().textSecondary);
    const QFontMetrics metrics(p.font());
    // Were the width 400, the side padding 12 and the gap 16, each column would get (400 - 24 -
    // 16) / 2 = 180, and the second would start at 12 + 180 + 16 = 208. The lower bound of zero
    // covers a widget narrower than its padding.
    const int columnWidth = qMax(0, (width() - 2 * M::kModulePadH - M::kModuleColumnGap) / 2);
    const auto paintColumn = [&](const QStringList &names, int x) {
        int y = M::kModulePadV;
        for (const QString &name : names) {
            p.drawText(QRect(x, y, columnWidth, lineHeight()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       metrics.elidedText(name, Qt::ElideRight, columnWidth));
            y += lineHeight();
        }
    };
    paintColumn(firstColumn(), M::kModulePadH);
    paintColumn(secondColumn(), M::kModulePadH + columnWidth + M::kModuleColumnGap);
}

// ---- the tab -----------------------------------------------------------------------------------

KavAdminServerContent::KavAdminServerContent(XmppAdminService *service, UiLanguage language, QWidget *parent)
    : QWidget(parent), service_(service), language_(language)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    errorLine_ = new KavAdminErrorLine(language, false, this);
    errorLine_->setContentsMargins(0, 0, 0, M::kGap);
    column->addWidget(errorLine_);

    modulesBox_ = new KavAdminGroupBox(QString(), false, this);
    spinnerBox_ = new QWidget(modulesBox_);
    // The same height as the maximum of the scroll area that takes its place after loading, so a
    // long module list does not make the box grow.
    spinnerBox_->setFixedHeight(M::kModulesMaxHeight);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox_);
    spinner_ = new KavAdminSpinner(spinnerBox_);
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    modulesBox_->body()->addWidget(spinnerBox_);
    auto *scroll = new QScrollArea(modulesBox_);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the width of the viewport. With the horizontal bar switched off, long names
    // are elided in paintEvent() and cannot be scrolled sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(M::kModulesMaxHeight);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    // Off the rounded bottom edge of the box.
    modulesBox_->body()->setContentsMargins(0, 0, 0, M::kGapS);
    scroll->setObjectName(QStringLiteral("modules"));
    list_ = new KavAdminModuleList(scroll);
    scroll->setWidget(list_);
    modulesBox_->body()->addWidget(scroll);
    column->addWidget(modulesBox_);
    column->addSpacing(M::kGapL);

    auto *config = new KavAdminGroupBox(T::kConfiguration.in(language), false, this);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(M::kBoxPadH, M::kGapM, M::kBoxPadH, M::kGapM);
    row->setSpacing(M::kGapL);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(M::kGapXs);
    texts->addWidget(new KavAdminText(T::kReloadServerConfig.in(language), M::kButtonText, KavWeight::semibold,
                                      &KavColors::text, config));
    auto *about = new KavAdminText(T::kReloadAbout.in(language), M::kSmallText, 400, &KavColors::textSecondary, config);
    about->setWrap(true);
    texts->addWidget(about);
    row->addLayout(texts, 1);
    reload_ = new KavAdminOutlineButton(T::kReloadConfig.in(language), false, config);
    row->addWidget(reload_, 0, Qt::AlignTop);
    config->body()->addLayout(row);
    column->addWidget(config);
    column->addSpacing(M::kGapL);

    danger_ = new KavAdminDangerZone(T::kDangerZone.in(language), T::kShutdownHeading.in(language),
                                     T::kShutdownAbout.in(language), T::kShutdownButton.in(language), this);
    column->addWidget(danger_);
    column->addSpacing(M::kGap);
    auto *hint =
        new KavAdminText(T::kServerHint.in(language), M::kSmallText, KavWeight::regular, &KavColors::textMuted, this);
    hint->setWrap(true);
    column->addWidget(hint);
    column->addStretch(1);

    connect(errorLine_, &KavAdminErrorLine::retryClicked, this, &KavAdminServerContent::load);
    connect(reload_, &QAbstractButton::clicked, this, &KavAdminServerContent::reloadConfig);
    connect(danger_->button(), &QAbstractButton::clicked, this, &KavAdminServerContent::confirmShutdown);
    // Needs the scroll area to own the list already, because refresh() reaches it through the
    // list's parents.
    refresh();
    load();
}

KavAdminServerContent::~KavAdminServerContent() = default;

KavAdminOutlineButton *KavAdminServerContent::shutdownButton() const
{
    return danger_->button();
}

QString KavAdminServerContent::error() const
{
    return errorLine_->error();
}

QString KavAdminServerContent::modulesTitle() const
{
    return T::kLoadedModules.in(language_).arg(modules_.size());
}

void KavAdminServerContent::refresh()
{
    modulesBox_->setTitle(modulesTitle());
    spinnerBox_->setVisible(loading_);
    // setWidget() made the list a child of the viewport, whose parent is the scroll area. The
    // whole scroll area is hidden here; hiding only the list would leave its empty space beside
    // the spinner.
    list_->parentWidget()->parentWidget()->setVisible(!loading_);
    // Both commands wait for each other and for the module query, so neither button is active
    // while one of these runs.
    const bool acts = !busy_ && !loading_;
    reload_->setActive(acts);
    danger_->button()->setActive(acts);
}

void KavAdminServerContent::load()
{
    sorvo::runDetached(loadTask(), QStringLiteral("[admin] modules load"));
}

QCoro::Task<void> KavAdminServerContent::loadTask()
{
    const sorvo::OwnerGuard guard(this);
    loading_ = true;
    errorLine_->setError(QString());
    refresh();
    QCoro::Task<AdminCallResult<QStringList>> listing = callAdmin(service_, &XmppAdminService::listModules);
    auto listed = co_await std::move(listing);
    if (!guard)
        co_return;
    loading_ = false;
    // A failed query keeps the previous names. On success modules_ and the list widget are set
    // together, otherwise the count in the title would differ from the names shown.
    if (listed.failure) {
        errorLine_->setError(adminFailureText(listed.failure));
    } else {
        modules_ = std::move(listed.value);
        list_->setModules(modules_);
    }
    refresh();
    emit loaded();
}

void KavAdminServerContent::reloadConfig()
{
    // The buttons are inactive in these states too, but the test here holds for every caller.
    if (busy_ || loading_)
        return;
    sorvo::runDetached(reloadTask(), QStringLiteral("[admin] reload"));
}

QCoro::Task<void> KavAdminServerContent::reloadTask()
{
    const sorvo::OwnerGuard guard(this);
    // Set before the first wait, so a second click finds the command already running.
    busy_ = true;
    refresh();
    QCoro::Task<AdminCallResult<QString>> reloading = callAdmin(service_, &XmppAdminService::reloadConfig);
    const auto reloaded = co_await std::move(reloading);
    if (!guard)
        co_return;
    // Cleared for success and failure alike; otherwise both buttons would stay inactive.
    busy_ = false;
    refresh();
    if (reloaded.failure)
        showKavAdminToast(this, adminFailureText(reloaded.failure), true);
    else
        showKavAdminToast(this, T::kConfigReloaded.in(language_));
    emit commandFinished();
}

void KavAdminServerContent::confirmShutdown()
{
    if (busy_ || loading_)
        return;
    sorvo::runDetached(shutdownTask(), QStringLiteral("[admin] shutdown"));
}

QCoro::Task<void> KavAdminServerContent::shutdownTask()
{
    const sorvo::OwnerGuard guard(this);
    // busy_ stays false while the question is open, so a load or a reload may begin in the
    // meantime. That is why both flags are read again after the answer.
    auto *dialog = new AdminConfirmDialog(T::kShutdownTitle.in(language_), T::kShutdownDialogText.in(language_),
                                          T::kShutdownButton.in(language_), language_);
    QCoro::Task<bool> asking = runAdminConfirm(this, dialog);
    const bool confirmed = co_await std::move(asking);
    if (!guard)
        co_return;
    // Only a confirmation sends anything, and only while no other command runs.
    if (!confirmed || busy_ || loading_) {
        // A refusal also counts as finished, so a listener waiting for the signal gets it without
        // any request having been sent.
        emit commandFinished();
        co_return;
    }
    busy_ = true;
    refresh();
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> stopping = service_->shutdownServer();
        co_await std::move(stopping);
    } catch (...) {
        // Caught here so that the lines below still run after a failed call: without this, busy_
        // would stay true and both commands would remain blocked.
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    busy_ = false;
    refresh();
    if (failure)
        showKavAdminToast(this, adminFailureText(failure), true);
    else
        showKavAdminToast(this, T::kShutdownSent.in(language_));
    emit commandFinished();
}

} // namespace varnel::ui
