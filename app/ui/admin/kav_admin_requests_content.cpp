/*
 * Shows the open invite requests and carries out the two answers to them, with requests_ and
 * loading_ as the state behind the widgets. loadTask() fetches the list, rebuilds the rows and
 * passes the new count to the callback. inviteTask() creates a link, shows it and only then
 * deletes the request, while dismissTask() deletes it straight away. After a success both call
 * load() instead of removing the row themselves, and after a failure they leave the list as it is.
 * Every resumed coroutine checks its owner guard before using the widget.
 */
#include "varnel/ui/admin/kav_admin_requests_content.h"

#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/ui/admin/admin_call.h"
#include "varnel/ui/admin/admin_metrics.h"
#include "varnel/ui/admin/admin_texts.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/admin/kav_admin_widgets.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace varnel::ui {

using M = KavAdminMetrics;
namespace T = admin_text;

QString adminRequestDate(const std::optional<QDateTime> &time)
{
    if (!time)
        return QStringLiteral("—");
    return time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

namespace {

// The e-mail address and its copy glyph as one click target.
class CopyEmail final : public KavAdminButtonBase {
public:
    CopyEmail(const QString &email, const QString &tooltip, QWidget *parent) : KavAdminButtonBase(parent)
    {
        setText(email);
        setToolTip(tooltip);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        kavRepaintOnThemeChange(this);
    }
    // Width of text, gap and glyph plus one spare pixel. Were the text 120 wide, the gap 4 and the
    // glyph 12, the hint would be 137, which leaves paintEvent() 121 for the text, so it is not
    // elided. The font must be the same in both methods, or this sum no longer fits.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(KavType::sansStyle({.size = M::kButtonText, .weight = KavWeight::semibold}).font);
        return {metrics.horizontalAdvance(text()) + M::kGapS + M::kCopyGlyph + 1,
                qCeil(adminLineHeight(M::kButtonText))};
    }
    // Lets a narrow layout shrink the button down to the glyph's width; the address is then elided
    // instead of widening the row.
    QSize minimumSizeHint() const override { return {M::kCopyGlyph, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(KavType::sansStyle({.size = M::kButtonText, .weight = KavWeight::semibold}).font);
        const QFontMetrics metrics(p.font());
        // Space for the glyph is set aside first. A widget narrower than gap and glyph would give
        // a negative room, hence the lower bound of zero.
        const int room = qMax(0, width() - M::kGapS - M::kCopyGlyph);
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, room);
        p.setPen(c.text);
        p.drawText(QRect(0, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        // The glyph follows the text as drawn, elided or not, and not the right edge of the
        // widget.
        QRectF glyph(metrics.horizontalAdvance(shown) + M::kGapS, 0, M::kCopyGlyph, M::kCopyGlyph);
        glyph.moveTop((height() - M::kCopyGlyph) / 2.0);
        KavIcons::instance().paint(p, glyph, QStringLiteral("copy"), c.textMuted, M::kIconStroke);
    }
};

// A request line with its bottom border.
class RequestRow final : public QWidget {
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

KavAdminRequestsContent::KavAdminRequestsContent(XmppAdminService *service,
                                                 std::function<void(int)> onInviteRequestCount, UiLanguage language,
                                                 QWidget *parent)
    : QWidget(parent), service_(service), onCount_(std::move(onInviteRequestCount)), language_(language)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *top = new QHBoxLayout;
    count_ = new KavAdminText(QString(), M::kSmallText, KavWeight::regular, &KavColors::textMuted, this);
    refresh_ = new KavAdminIconBtn(QStringLiteral("refresh-cw"), T::kRefresh.in(language), false, this);
    refresh_->setGlyph(M::kRefreshGlyph, &KavColors::secondary);
    top->addWidget(count_, 1);
    top->addWidget(refresh_);
    column->addLayout(top);
    column->addSpacing(M::kGapM);
    // The error line and the refresh button both lead to load(), so a retry takes the same path as
    // a manual refresh.
    errorLine_ = new KavAdminErrorLine(language, true, this);
    column->addWidget(errorLine_);
    box_ = new KavAdminGroupBox(T::kPendingRequests.in(language), false, this);
    spinner_ = new KavAdminSpinner(box_);
    box_->body()->addSpacing(0);
    box_->body()->addWidget(spinner_, 0, Qt::AlignCenter);
    empty_ =
        new KavAdminText(T::kNoRequests.in(language), M::kBodyText, KavWeight::regular, &KavColors::textMuted, box_);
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
        new KavAdminText(T::kRequestsHint.in(language), M::kSmallText, KavWeight::regular, &KavColors::textMuted, this);
    hint->setWrap(true);
    column->addWidget(hint);
    column->addStretch(1);
    connect(refresh_, &QAbstractButton::clicked, this, &KavAdminRequestsContent::load);
    connect(errorLine_, &KavAdminErrorLine::retryClicked, this, &KavAdminRequestsContent::load);
    // loading_ is still true from its initialiser, so the spinner shows from the start. load() has
    // to come last, since its task writes to the error line and the other widgets made above.
    refresh();
    load();
}

KavAdminRequestsContent::~KavAdminRequestsContent() = default;

QString KavAdminRequestsContent::error() const
{
    return errorLine_->error();
}

QString KavAdminRequestsContent::countText() const
{
    return T::kPending.in(language_).arg(requests_.size());
}

// Derives every visible state from loading_ and requests_, so it has to follow each change of
// either. Only one of spinner, empty text and rows is visible at a time; the count keeps the
// previous number while a load runs.
void KavAdminRequestsContent::refresh()
{
    count_->setText(countText());
    refresh_->setActive(!loading_);
    spinner_->setVisible(loading_);
    empty_->setVisible(!loading_ && requests_.isEmpty());
    rows_->setVisible(!loading_ && !requests_.isEmpty());
}

void KavAdminRequestsContent::rebuildRows()
{
    // Deleting a row also takes it out of rowsLayout_, as a Qt layout drops the items of destroyed
    // child widgets. The list is cleared at once because its pointers are no longer valid.
    qDeleteAll(rowWidgets_);
    rowWidgets_.clear();
    for (const AdminInviteRequest &request : requests_) {
        auto *row = new RequestRow(rows_);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(M::kGap, M::kGap, M::kGap, M::kGap);
        line->setSpacing(M::kGap);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *email = new CopyEmail(request.email, T::kCopyEmail.in(language_), row);
        email->setObjectName(QStringLiteral("copy"));
        texts->addWidget(email, 0, Qt::AlignLeft);
        texts->addWidget(new KavAdminText(adminRequestDate(request.requestedAt), M::kSmallText, KavWeight::regular,
                                          &KavColors::textMuted, row));
        line->addLayout(texts, 1);
        auto *invite = new KavAdminOutlineButton(T::kInvite.in(language_), false, row);
        invite->setObjectName(QStringLiteral("invite"));
        line->addWidget(invite);
        // The layout already puts kGap between neighbours, so only the difference is added to
        // reach kGap6 between the two buttons.
        line->addSpacing(M::kGap6 - M::kGap);
        auto *dismiss = new KavAdminIconBtn(QStringLiteral("trash-2"), T::kDismissRequest.in(language_), true, row);
        dismiss->setObjectName(QStringLiteral("dismiss"));
        line->addWidget(dismiss);
        rowsLayout_->addWidget(row);
        rowWidgets_.append(row);
        // Each handler keeps its own copy of the request, as requests_ is replaced by the next
        // successful load while a click still needs the address.
        connect(invite, &QAbstractButton::clicked, this, [this, request] { this->invite(request); });
        connect(dismiss, &QAbstractButton::clicked, this, [this, request] { this->dismiss(request); });
        connect(email, &QAbstractButton::clicked, this, [this, email, request] {
            QGuiApplication::clipboard()->setText(request.email);
            showKavAdminToast(email, T::kEmailCopied.in(language_));
        });
    }
}

void KavAdminRequestsContent::load()
{
    sorvo::runDetached(loadTask(), QStringLiteral("[admin] requests load"));
}

QCoro::Task<void> KavAdminRequestsContent::loadTask()
{
    const sorvo::OwnerGuard guard(this);
    loading_ = true;
    errorLine_->setError(QString());
    refresh();
    QCoro::Task<AdminCallResult<QList<AdminInviteRequest>>> listing =
        callAdmin(service_, &XmppAdminService::listInviteRequests);
    auto listed = co_await std::move(listing);
    if (!guard)
        co_return;
    loading_ = false;
    // On failure requests_ and the rows stay as they were and reappear under the error line.
    if (listed.failure) {
        errorLine_->setError(adminFailureText(listed.failure));
    } else {
        requests_ = std::move(listed.value);
        rebuildRows();
    }
    refresh();
    // The callback may be empty, and calling an empty std::function throws. It gets a count of 0
    // as well, but nothing after a failed load, where the number would be stale.
    if (!listed.failure && onCount_)
        onCount_(int(requests_.size()));
    emit loaded();
}

void KavAdminRequestsContent::invite(const AdminInviteRequest &request)
{
    sorvo::runDetached(inviteTask(request), QStringLiteral("[admin] request invite"));
}

// The order decides what a failure leaves behind. If createInvite() fails, no dialog opens and the
// request stays; if the deletion fails, the link has already been shown and the request remains
// listed. The request is passed by value because it is needed again after the dialog closes.
QCoro::Task<void> KavAdminRequestsContent::inviteTask(AdminInviteRequest request)
{
    const sorvo::OwnerGuard guard(this);
    std::exception_ptr failure;
    try {
        // A null service is turned into an exception so that it reaches the same error toast as a
        // failed call.
        if (!service_)
            throw AdminException(QString::fromLatin1("Admin service unavailable."));
        QCoro::Task<QString> creating = service_->createInvite();
        const QString link = co_await std::move(creating);
        if (!guard)
            co_return;
        auto *dialog = new AdminInviteLinkDialog(link, request.email, language_);
        QCoro::Task<void> showing = runAdminInviteLink(this, dialog);
        co_await std::move(showing);
        // Closed with the options: the request stays on the server.
        if (!guard)
            co_return;
        QCoro::Task<QString> removing = service_->deleteInviteRequest(request.email);
        co_await std::move(removing);
    } catch (...) {
        // Kept for later so that the guard is checked before the toast: the exception may arrive
        // after the widget is gone.
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        showKavAdminToast(this, adminFailureText(failure), true);
    } else {
        showKavAdminToast(this, T::kInviteCreated.in(language_));
        load();
    }
    // Emitted without waiting for the reload started above; loaded() marks the end of that. The
    // early returns for a destroyed widget emit nothing.
    emit actionFinished();
}

void KavAdminRequestsContent::dismiss(const AdminInviteRequest &request)
{
    sorvo::runDetached(dismissTask(request), QStringLiteral("[admin] request dismiss"));
}

// Sends the deletion without asking first. The request is identified by its e-mail address alone,
// and callAdmin() returns a failure in the result, so there is no try block as in inviteTask().
QCoro::Task<void> KavAdminRequestsContent::dismissTask(AdminInviteRequest request)
{
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<AdminCallResult<QString>> removing =
        callAdmin(service_, &XmppAdminService::deleteInviteRequest, request.email);
    const auto removed = co_await std::move(removing);
    if (!guard)
        co_return;
    if (removed.failure) {
        showKavAdminToast(this, adminFailureText(removed.failure), true);
    } else {
        showKavAdminToast(this, T::kRequestRemoved.in(language_));
        load();
    }
    emit actionFinished();
}

} // namespace varnel::ui
