/*
 * Turns one service call into a list of session rows and keeps the widgets in step with it.
 * loadTask() awaits the sessions and, on success, replaces sessions_ and refreshedAt_;
 * rebuildRows() then recreates the rows and refresh() derives texts and visibility from the
 * fields. A finished kick leads back into load(), so the list comes from the service and is not
 * edited locally. Both coroutines check their owner guard after a co_await before touching a
 * member. Showing the widget again after a hide also starts a load.
 */
#include "varnel/ui/admin/kav_admin_online_content.h"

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
#include <QHideEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace varnel::ui {

using M = KavAdminMetrics;
namespace T = admin_text;

namespace {

// The round initial of an online line.
class InitialAvatar final : public QWidget {
public:
    // The user "anna" gives "A"; an empty name gives "?", so the circle is not left blank.
    InitialAvatar(const QString &user, QWidget *parent)
        : QWidget(parent), initial_(user.isEmpty() ? QStringLiteral("?") : user.left(1).toUpper())
    {
        setFixedSize(2 * M::kAvatarRadius, 2 * M::kAvatarRadius);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.selectedBg);
        p.drawEllipse(QRectF(rect()));
        p.setFont(KavType::sansStyle({.size = M::kSmallText, .weight = KavWeight::bold}).font);
        p.setPen(c.heading);
        p.drawText(rect(), Qt::AlignCenter, initial_);
    }

private:
    QString initial_;
};

// Draws the separator under one session. In a row 40 pixels high the line lies at y 39.5, the
// middle of the last pixel row, so it stays inside the widget.
class OnlineRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(KavColors::withOpacity(kav().border, M::kRowBorder), 1));
        p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
};

} // namespace

KavAdminOnlineContent::KavAdminOnlineContent(XmppAdminService *service, UiLanguage language, sorvo::Clock &clock,
                                             QWidget *parent)
    : QWidget(parent), service_(service), language_(language), clock_(clock)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *top = new QHBoxLayout;
    status_ = new KavAdminText(QString(), M::kSmallText, KavWeight::regular, &KavColors::textMuted, this);
    refresh_ = new KavAdminIconBtn(QStringLiteral("refresh-cw"), T::kRefresh.in(language), false, this);
    refresh_->setGlyph(M::kRefreshGlyph, &KavColors::secondary);
    top->addWidget(status_, 1);
    top->addWidget(refresh_);
    column->addLayout(top);
    column->addSpacing(M::kGapM);
    errorLine_ = new KavAdminErrorLine(language, false, this);
    column->addWidget(errorLine_);
    box_ = new KavAdminGroupBox(QString(), false, this);
    spinner_ = new KavAdminSpinner(box_);
    box_->body()->addWidget(spinner_, 0, Qt::AlignCenter);
    empty_ = new KavAdminText(T::kNoOnline.in(language), M::kBodyText, KavWeight::regular, &KavColors::textMuted, box_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setMinimumHeight(qCeil(adminLineHeight(M::kBodyText)) + 2 * M::kGapXl);
    box_->body()->addWidget(empty_);
    rows_ = new QWidget(box_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    box_->body()->addWidget(rows_);
    column->addWidget(box_);
    column->addSpacing(M::kGap);
    auto *hint =
        new KavAdminText(T::kHints[2].in(language), M::kSmallText, KavWeight::regular, &KavColors::textMuted, this);
    hint->setWrap(true);
    column->addWidget(hint);
    column->addStretch(1);
    connect(refresh_, &QAbstractButton::clicked, this, &KavAdminOnlineContent::load);
    connect(errorLine_, &KavAdminErrorLine::retryClicked, this, &KavAdminOnlineContent::load);
    // Both calls need all the widgets above. loading_ starts as true, so this first refresh()
    // already shows the spinner and the "not loaded" text instead of an empty list.
    refresh();
    load();
}

KavAdminOnlineContent::~KavAdminOnlineContent() = default;

QString KavAdminOnlineContent::error() const
{
    return errorLine_->error();
}

// refreshedAt_ is set by successful loads only, so after a failed one the time shown still belongs
// to the rows on screen.
QString KavAdminOnlineContent::statusText() const
{
    if (!refreshedAt_)
        return T::kNotLoadedYet.in(language_);
    return T::kLastUpdated.in(language_) + refreshedAt_->toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString KavAdminOnlineContent::boxTitle() const
{
    return T::kConnectedNow.in(language_).arg(sessions_.size());
}

bool KavAdminOnlineContent::isSelf(const AdminOnlineSession &session) const
{
    if (!service_)
        return false;
    const QString own = service_->ownBareJid();
    return session.user == own.left(own.indexOf(QLatin1Char('@')));
}

// Run this after every change of loading_, sessions_ or refreshedAt_; nothing else updates these
// widgets. The three conditions exclude each other, so exactly one of spinner, empty text and rows
// is shown.
void KavAdminOnlineContent::refresh()
{
    status_->setText(statusText());
    refresh_->setActive(!loading_);
    box_->setTitle(boxTitle());
    spinner_->setVisible(loading_);
    empty_->setVisible(!loading_ && sessions_.isEmpty());
    rows_->setVisible(!loading_ && !sessions_.isEmpty());
}

void KavAdminOnlineContent::rebuildRows()
{
    // takeAt() hands over the layout item but not its widget, so both are deleted. That destroys
    // the old kick buttons, and kicks_ must be emptied before anyone reads their pointers.
    while (QLayoutItem *item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    kicks_.clear();
    for (const AdminOnlineSession &session : sessions_) {
        auto *row = new OnlineRow(rows_);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(M::kGap, M::kGap, M::kGap, M::kGap);
        line->setSpacing(0);
        line->addWidget(new InitialAvatar(session.user, row));
        line->addSpacing(M::kGapM);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(new KavAdminText(session.user, M::kButtonText, KavWeight::semibold, &KavColors::text, row));
        texts->addWidget(
            new KavAdminText(session.bareJid, M::kSmallText, KavWeight::regular, &KavColors::textMuted, row));
        line->addLayout(texts, 1);
        // A resource "phone" is shown as "/phone"; a missing or empty one leaves out both the
        // label and its gap.
        if (session.resource && !session.resource->isEmpty()) {
            line->addWidget(new KavAdminText(QLatin1Char('/') + *session.resource, M::kSmallText, KavWeight::regular,
                                             &KavColors::textSecondary, row));
            line->addSpacing(M::kGap6);
        }
        auto *kick = new KavAdminIconBtn(QStringLiteral("log-out"), T::kKickSession.in(language_), false, row);
        kick->setActive(!isSelf(session));
        line->addWidget(kick);
        kicks_.append(kick);
        rowsLayout_->addWidget(row);
        // The lambda holds its own copy of the session, since the next load replaces sessions_ and
        // a reference into it would dangle.
        connect(kick, &QAbstractButton::clicked, this, [this, session] { this->kick(session); });
    }
}

void KavAdminOnlineContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // std::exchange() clears the flag even when a running load makes a new one unnecessary. The
    // first show finds it false and does not repeat the load begun in the constructor.
    if (!std::exchange(hiddenSinceLoad_, false) || loading_)
        return;
    load();
}

void KavAdminOnlineContent::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system, for example on minimising, and do not cause a
    // new load when the window returns.
    if (!event->spontaneous())
        hiddenSinceLoad_ = true;
}

void KavAdminOnlineContent::load()
{
    sorvo::runDetached(loadTask(), QStringLiteral("[admin] online load"));
}

QCoro::Task<void> KavAdminOnlineContent::loadTask()
{
    const sorvo::OwnerGuard guard(this);
    loading_ = true;
    errorLine_->setError(QString());
    refresh();
    QCoro::Task<AdminCallResult<QList<AdminOnlineSession>>> listing =
        callAdmin(service_, &XmppAdminService::listOnlineSessions);
    auto listed = co_await std::move(listing);
    // The widget may have been destroyed during the wait; from here on members may be used only if
    // the guard still holds.
    if (!guard)
        co_return;
    loading_ = false;
    // A failure keeps the earlier sessions and rows, so the old list reappears below the error
    // line. loaded() is emitted in both cases.
    if (listed.failure) {
        errorLine_->setError(adminFailureText(listed.failure));
    } else {
        sessions_ = std::move(listed.value);
        refreshedAt_ = QDateTime::fromMSecsSinceEpoch(clock_.nowMs());
        rebuildRows();
    }
    refresh();
    emit loaded();
}

void KavAdminOnlineContent::kick(const AdminOnlineSession &session)
{
    // Checked again here because this method can be called without going through the inactive
    // button.
    if (isSelf(session))
        return;
    sorvo::runDetached(kickTask(session), QStringLiteral("[admin] online kick"));
}

// Takes the session by value: the coroutine outlives the call to kick(), and a reference could
// dangle while the dialog is open.
QCoro::Task<void> KavAdminOnlineContent::kickTask(AdminOnlineSession session)
{
    const sorvo::OwnerGuard guard(this);
    auto *dialog = new KavAdminKickDialog(service_, session.fullJid(), language_);
    QCoro::Task<bool> running = runAdminDialog(this, dialog);
    const bool done = co_await std::move(running);
    // An unfinished dialog ends the task without a toast or a reload.
    if (!guard || !done)
        co_return;
    showKavAdminToast(this, T::kSessionEnded.in(language_));
    load();
}

} // namespace varnel::ui
