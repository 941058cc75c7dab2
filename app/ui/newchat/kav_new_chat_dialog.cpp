/*
 * Lets the user type a chat address or pick one from a searched list, and hands the answer to
 * whoever opened the dialog. An edit starts the timer, the timer leads to runQuery(), and the
 * coroutine fetch() brings back hits for results_ and the painted list. The state fields decide
 * what is visible, and refresh() is where they are turned into shown and hidden widgets and a new
 * height. The dialog does not close itself: its answered and cancelled signals finish the overlay
 * route, on whose result showKavNewChatDialog() waits before runKavNewChat() dispatches
 * CreateChat.
 */
#include "varnel/ui/newchat/kav_new_chat_dialog.h"

#include "sorvo/jid/jabber_id.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_labels.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_device_link_progress.h"
#include "varnel/ui/newchat/new_chat_metrics.h"
#include "varnel/ui/newchat/new_chat_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace varnel::ui {

namespace {

using M = KavNewChatMetrics;
namespace text = new_chat_text;

// A widget that only adds margins around one child.
QWidget *padded(QWidget *child, const QMargins &margins, QWidget *parent)
{
    auto *wrap = new QWidget(parent);
    auto *layout = new QVBoxLayout(wrap);
    layout->setContentsMargins(margins);
    // Adding the child to the layout also makes the wrapper its parent. refresh() and
    // showsNoMatches() depend on this when they reach a holder through parentWidget().
    layout->addWidget(child);
    return wrap;
}

// A complete address typed whole is a hit of its own, ahead of what the directory found, so that
// a person who knows the address can pick it even from a server without a directory.
QList<SearchResult> withTypedAddress(const QString &query, QList<SearchResult> found)
{
    if (!query.contains(QLatin1Char('@')))
        return found;
    const std::optional<sorvo::JabberID> jid = sorvo::JabberID::tryParse(query);
    // An "@" may stand in the resource alone, as in "host.example/a@b". Such an address has no
    // node and names no person, so it adds no hit.
    if (!jid || jid->node().isEmpty())
        return found;
    const QString bare = jid->bare();
    const bool listed = std::any_of(found.cbegin(), found.cend(), [&bare](const SearchResult &hit) {
        return hit.jid.compare(bare, Qt::CaseInsensitive) == 0;
    });
    // The hit carries no name, so its row is labelled from the address.
    if (!listed)
        found.prepend(SearchResult{bare, QString()});
    return found;
}

} // namespace

bool kavNewChatAddressValid(const QString &text, const QString &ownDomain)
{
    QString address = text.trimmed();
    const qsizetype slash = address.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        address.truncate(slash);
    if (!address.contains(QLatin1Char('@')))
        address += QLatin1Char('@') + ownDomain;
    const std::optional<sorvo::JabberID> jid = sorvo::JabberID::tryParse(address);
    // A parsed address with an empty node is only a server, so it is refused as well.
    return jid && !jid->node().isEmpty();
}

// ---- dialog ------------------------------------------------------------------------------------

KavNewChatDialog::KavNewChatDialog(KavUserSearch search, QString ownDomain, UiLanguage language, sorvo::Clock &clock,
                                   QWidget *parent)
    : KavDialogFrame(QString(), parent), search_(std::move(search)), ownDomain_(std::move(ownDomain)),
      language_(language), debounce_(clock.createTimer()), input_(new KavLoginTextInput(this)),
      bar_(new KavIndeterminateBar(this)), scroll_(new QScrollArea(this)), list_(new KavNewChatResultList(scroll_)),
      noMatches_(kavThemedLabel(text::kNoMatches.in(language), KavType::sansStyle({.size = M::kNoteSize}),
                                &KavColors::textMuted, this)),
      invalidLine_(kavThemedLabel(text::kInvalidAddress.in(language), KavType::sansStyle({.size = M::kErrorSize}),
                                  &KavColors::danger, this)),
      cancel_(new QPushButton(text::kCancel.in(language), this)),
      start_(new QPushButton(text::kStart.in(language), this))
{
    // The frame's own title is the large dialog heading; this dialog has the small capital label
    // of the roster's headers instead, so the frame's one stays empty and out of the layout.
    if (QLayoutItem *heading = layout()->itemAt(0); heading && heading->widget())
        heading->widget()->hide();

    // Widgets go into the column from top to bottom: title, field, progress bar, hits, the "no
    // matches" note and the error line. Spacing is zero because the gaps are added one by one or
    // lie inside the padded holders, where they vanish together with a hidden holder.
    QVBoxLayout *column = body();
    column->setSpacing(0);
    column->addWidget(kavThemedLabel(
        text::kTitle.in(language),
        KavType::sansStyle({.size = M::kTitleSize, .weight = M::kTitleWeight, .letterSpacing = M::kTitleLetterSpacing}),
        &KavColors::textSecondary, this));
    column->addSpacing(M::kTitleGap);

    input_->setHint(text::kHint.in(language));
    input_->setTextStyle(KavType::sansStyle({.size = M::kFieldTextSize}));
    input_->setAutofocus(true);
    input_->setFixedWidth(M::kContentWidth);
    column->addWidget(input_);
    column->addSpacing(M::kFieldGap);

    // progress_ is the holder and not the bar, so hiding it takes the padding away too. It is not
    // set in the initializer list, so this line has to run before the first refresh().
    progress_ = padded(bar_, QMargins(0, M::kProgressPad, 0, M::kProgressPad), this);
    column->addWidget(progress_);

    scroll_->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, which rowRect() uses for its rows. Its height is held
    // by the minimum that setResults() sets, so a long list scrolls instead of being squeezed.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(list_);
    // The hits lie on the dialog's own fill.
    for (QWidget *layer : {static_cast<QWidget *>(scroll_), scroll_->viewport(), static_cast<QWidget *>(list_)}) {
        // QScrollArea::setWidget() switches the widget's background filling on, so this has to
        // come after it.
        layer->setAutoFillBackground(false);
        QPalette palette = layer->palette();
        palette.setColor(QPalette::Window, kav().clear);
        layer->setPalette(palette);
    }
    column->addWidget(padded(scroll_, QMargins(0, M::kListPadV, 0, M::kListPadV), this));

    column->addWidget(padded(noMatches_, QMargins(0, M::kNotePad, 0, M::kNotePad), this));
    column->addWidget(invalidLine_);

    start_->setDefault(true);
    actions()->addWidget(cancel_);
    actions()->addWidget(start_);
    // Focus given to the dialog lands in the text field, so the user can type at once.
    setFocusProxy(input_->field());

    // The dialog is as tall as what it shows; the overlay placed it once, so it refits itself.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);

    connect(input_->field(), &QLineEdit::textChanged, this, &KavNewChatDialog::onEdited);
    connect(input_->field(), &QLineEdit::returnPressed, this, &KavNewChatDialog::submit);
    connect(start_, &QPushButton::clicked, this, &KavNewChatDialog::submit);
    connect(cancel_, &QPushButton::clicked, this, &KavNewChatDialog::cancelled);
    connect(list_, &KavNewChatResultList::picked, this, &KavNewChatDialog::pick);
    // The first pass hides the bar, the hits, the note and the error line, as there is no query
    // yet.
    refresh();
}

KavNewChatDialog::~KavNewChatDialog()
{
    // An answer still on its way finds the dialog gone; the pending search never starts.
    lifetime_.end();
    debounce_->cancel();
}

QSize KavNewChatDialog::sizeHint() const
{
    const QSize frame = KavDialogFrame::sizeHint();
    // The width is the frame's own; the height is worked out for that width, so wrapped text is
    // counted with the lines it really takes.
    return {frame.width(), fittedHeight(frame.width())};
}

int KavNewChatDialog::fittedHeight(int width) const
{
    QLayout *column = layout();
    // A layout holding wrapped labels gets taller as it gets narrower, and only the
    // height-for-width call takes that into account.
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
}

QLineEdit *KavNewChatDialog::field() const
{
    return input_->field();
}

bool KavNewChatDialog::showsNoMatches() const
{
    // isHidden() tells whether the widget itself was hidden, so the answer is right even before
    // the dialog is on screen, when isVisible() would be false. The holder is asked because
    // refresh() hides that and not the label.
    return !noMatches_->parentWidget()->isHidden();
}

bool KavNewChatDialog::showsInvalidAddress() const
{
    return !invalidLine_->isHidden();
}

bool KavNewChatDialog::showsProgress() const
{
    return !progress_->isHidden();
}

void KavNewChatDialog::onEdited()
{
    // The error line goes with the first edit after it, without waiting for the timer.
    if (invalid_) {
        invalid_ = false;
        refresh();
    }
    debounce_->start(kNewChatDebounce, [this] { runQuery(); });
}

void KavNewChatDialog::runQuery()
{
    const QString query = field()->text().trimmed();
    // For a repeat of the last query sent, loading_ keeps its value: a bar still showing stays,
    // and a finished one does not come back. The search itself is sent again.
    if (query != lastQuery_)
        loading_ = query.size() >= kNewChatMinQuery;
    if (query.size() < kNewChatMinQuery) {
        // Nothing is sent; the last query stays, and with it "No matching users" when it found
        // no one.
        results_.clear();
        loading_ = false;
        list_->setResults(results_);
        refresh();
        return;
    }
    // refresh() reads lastQuery_, so it is set first.
    lastQuery_ = query;
    // The number is kept by the coroutine as its own copy. A later query raises generation_, and
    // the older answer then no longer matches.
    const quint64 generation = ++generation_;
    // The bar has to be drawn from the loading state before fetch() starts: a search that
    // completes at once runs its own refresh() inside that call, and that one must come last.
    refresh();
    // Runs on by itself; it checks the dialog and the generation before it shows anything.
    fetch(query, generation);
}

// The query is taken by value because runQuery() returns, and its local string ends, while the
// search may still be waiting.
QCoro::Task<> KavNewChatDialog::fetch(QString query, quint64 generation)
{
    // Taken before the first wait, while the dialog surely exists. After the wait no member may be
    // touched until the guard has been checked.
    const sorvo::OwnerGuard guard(lifetime_);
    // The callback's own copy lives in this frame, so its captures outlive a dialog that closes
    // while the search is on its way.
    const KavUserSearch search = search_;
    QList<SearchResult> found;
    // A search that throws counts as one that found nothing, so the bar still goes away and a
    // complete typed address can still be offered.
    try {
        QCoro::Task<QList<SearchResult>> searching = search(query);
        found = co_await searching;
    } catch (...) {
        found.clear();
    }
    // The order matters: generation_ belongs to the dialog and may be read only once the guard
    // says that the dialog is still there.
    if (!guard || generation != generation_)
        co_return;
    results_ = withTypedAddress(query, std::move(found));
    loading_ = false;
    list_->setResults(results_);
    refresh();
}

// Derives the visible parts from loading_, results_, lastQuery_ and invalid_, so a method that
// changes one of them calls this afterwards. The hits and the "no matches" note exclude each
// other, and both are hidden while loading.
void KavNewChatDialog::refresh()
{
    progress_->setVisible(loading_);
    scroll_->parentWidget()->setVisible(!loading_ && !results_.isEmpty());
    // Three hits take 3 * 44 + 2 * 8 = 148 pixels and show in full. Five would take 252, so the
    // area stops at 240 and scrolls.
    scroll_->setFixedHeight(qMin(list_->contentHeight(), M::kListMaxHeight));
    noMatches_->parentWidget()->setVisible(!loading_ && results_.isEmpty() && lastQuery_.size() >= kNewChatMinQuery);
    invalidLine_->setVisible(invalid_);
    fitHeight();
}

bool KavNewChatDialog::event(QEvent *event)
{
    // The base class handles the event first, so the fit below works on a layout that already
    // knows of the request.
    const bool handled = KavDialogFrame::event(event);
    // A holder whose content changed size tells the dialog only when its own layout has run, a
    // turn after refresh(): the dialog grows then, instead of squeezing the hits into a sliver.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void KavNewChatDialog::fitHeight()
{
    // Before the dialog is shown there is nothing to refit; sizeHint() gives the fitted height by
    // then.
    if (!parentWidget() || !isVisible())
        return;
    // Applies pending layout changes now, since the height read below would otherwise still be
    // that of the old content.
    layout()->activate();
    const QRect current = geometry();
    const int height = fittedHeight(current.width());
    QRect next(current.x(), current.center().y() - height / 2, current.width(), height);
    // Keeps the dialog inside its parent. In a parent 500 high, a dialog of 300 may have its top
    // between 0 and 200. One of 600 gets the range 0 to 0 and sits at the top edge; qMax() keeps
    // the upper bound from falling below the lower one, which std::clamp() does not allow.
    next.moveTop(std::clamp(next.top(), 0, qMax(0, parentWidget()->height() - height)));
    setGeometry(next);
}

void KavNewChatDialog::submit()
{
    const QString typed = field()->text().trimmed();
    // Empty text skips the check and is answered as it is; runKavNewChat() then starts nothing.
    if (!typed.isEmpty() && !kavNewChatAddressValid(typed, ownDomain_)) {
        invalid_ = true;
        refresh();
        // After a click on "Start" the focus may be on the button, so it returns to the field for
        // the correction.
        field()->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The user has decided, so a search still waiting for its timer is dropped.
    debounce_->cancel();
    emit answered(typed);
}

void KavNewChatDialog::pick(int index)
{
    // The index is a row of the painted list. It fits results_ because each change of results_ is
    // followed by setResults() with the same hits.
    if (index < 0 || index >= results_.size())
        return;
    debounce_->cancel();
    emit answered(results_.at(index).jid);
}

// ---- hits --------------------------------------------------------------------------------------

KavNewChatResultList::KavNewChatResultList(QWidget *parent) : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is held, and the hover highlight would
    // not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    kavRepaintOnThemeChange(this);
}

void KavNewChatResultList::setResults(QList<SearchResult> results)
{
    rows_ = std::move(results);
    // The old index belonged to the old rows; the next mouse move finds the row now under the
    // pointer.
    hovered_ = -1;
    setMinimumHeight(contentHeight());
    updateGeometry();
    update();
}

QString KavNewChatResultList::labelAt(int index) const
{
    const SearchResult &row = rows_.at(index);
    // An empty name is passed on as no name at all, so that the address can serve as the label.
    // The index must be a valid row.
    return displayLabel(row.name.isEmpty() ? std::nullopt : std::optional<QString>(row.name), row.jid);
}

QString KavNewChatResultList::initialAt(int index) const
{
    const QString label = labelAt(index);
    return label.isEmpty() ? QStringLiteral("?") : QString(label.at(0)).toUpper();
}

QRect KavNewChatResultList::rowRect(int index) const
{
    // Rows lie one height plus one gap apart: row 2 starts at 2 * (44 + 8) = 104.
    return {0, index * (M::kRowHeight + M::kRowGap), width(), M::kRowHeight};
}

int KavNewChatResultList::contentHeight() const
{
    // There is one gap fewer than there are rows, and the empty case is split off because the
    // formula would give -8 for it.
    return rows_.isEmpty() ? 0 : int(rows_.size()) * M::kRowHeight + (int(rows_.size()) - 1) * M::kRowGap;
}

QSize KavNewChatResultList::sizeHint() const
{
    return {M::kContentWidth, contentHeight()};
}

// Gives -1 for a point in the gap between two rows or below the last one, so a click there picks
// nothing.
int KavNewChatResultList::rowAt(const QPoint &pos) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        if (rowRect(i).contains(pos))
            return i;
    }
    return -1;
}

void KavNewChatResultList::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavTextStyle avatarStyle =
        KavType::sansStyle({.size = M::kAvatarTextSize, .weight = M::kAvatarTextWeight, .height = 1});
    const KavTextStyle labelStyle = KavType::sansStyle({.size = M::kRowTextSize, .weight = M::kRowTextWeight});
    for (int i = 0; i < rows_.size(); ++i) {
        const QRect row = rowRect(i);
        if (i == hovered_) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.hoverTint);
            p.drawRoundedRect(QRectF(row), M::kRowRadius, M::kRowRadius);
        }
        // The circle is centred in the row's height: (44 - 32) / 2 leaves 6 pixels above and below
        // it.
        const QRectF avatar(row.left() + M::kRowPadH, row.top() + (row.height() - M::kAvatar) / 2.0, M::kAvatar,
                            M::kAvatar);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.bgSheet);
        // Half a pixel is taken off each side so that the one-pixel outline stays within the
        // avatar's square.
        p.drawEllipse(avatar.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setFont(avatarStyle.font);
        p.setPen(c.heading);
        p.drawText(avatar, Qt::AlignCenter, initialAt(i));

        // The text starts at 8 + 32 + 12 = 52 and ends before the padding on the right; a longer
        // label is elided to that width.
        const int textLeft = int(avatar.right()) + M::kAvatarGap;
        const QRect textBox(textLeft, row.top(), row.right() - textLeft - M::kRowPadH, row.height());
        p.setFont(labelStyle.font);
        p.setPen(c.text);
        const QString label = QFontMetrics(labelStyle.font).elidedText(labelAt(i), Qt::ElideRight, textBox.width());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, label);
    }
}

void KavNewChatResultList::mouseMoveEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    // Repaints only when the pointer has changed rows, not on each move.
    if (row != hovered_) {
        hovered_ = row;
        update();
    }
}

void KavNewChatResultList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The row under the release counts, wherever the button was pressed.
    const int row = rowAt(event->position().toPoint());
    if (row >= 0)
        emit picked(row);
}

void KavNewChatResultList::leaveEvent(QEvent *)
{
    if (hovered_ >= 0) {
        hovered_ = -1;
        update();
    }
}

// ---- opening -----------------------------------------------------------------------------------

KavRoute *openKavNewChatDialog(KavOverlay *overlay, KavNewChatDialog *dialog)
{
    // The route is the context of both connections below, so they end with it and the captured
    // pointer is not used after the route is gone.
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    QObject::connect(dialog, &KavNewChatDialog::answered, route,
                     [route](const QString &answer) { route->finish(QVariant(answer)); });
    // Finishing without a value leaves an invalid QVariant, which differs from the valid one
    // holding an empty string.
    QObject::connect(dialog, &KavNewChatDialog::cancelled, route, [route] { route->finish(); });
    return overlay->push(route);
}

QCoro::Task<std::optional<QString>> showKavNewChatDialog(QPointer<KavOverlay> overlay, KavNewChatStart start)
{
    // The overlay is held weakly and may have gone before the coroutine runs.
    if (!overlay)
        co_return std::nullopt;
    sorvo::Clock &clock = start.clock ? *start.clock : sorvo::Clock::system();
    auto *dialog = new KavNewChatDialog(start.search, start.ownDomain, start.language, clock);
    KavRoute *route = openKavNewChatDialog(overlay, dialog);
    KavRoute::ResultAwaiter closing = route->result();
    const QVariant answer = co_await closing;
    // Only a route that finished without a value counts as cancelled; an empty typed answer comes
    // back as an empty string.
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toString();
}

QCoro::Task<> runKavNewChat(QPointer<KavOverlay> overlay, KavNewChatStart start)
{
    QCoro::Task<std::optional<QString>> asking = showKavNewChatDialog(overlay, start);
    const std::optional<QString> answer = co_await asking;
    // Stops when the dialog was cancelled, the field was empty or the caller gave no dispatch;
    // calling an empty std::function would throw.
    if (!answer || answer->isEmpty() || !start.dispatch)
        co_return;
    CreateChat create;
    create.jid = *answer;
    start.dispatch(ChatEvent(create));
}

} // namespace varnel::ui
