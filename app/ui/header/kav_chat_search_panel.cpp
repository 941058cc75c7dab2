/*
 * Runs a chat's search field and paints its answers as a scrolling list of tiles under it. Text
 * changes restart a timer, whose task awaits the store's search and, if the answer still applies,
 * stores the hits and hands them to the list, whose clicks come back as picks. What shows under
 * the field is not stored but worked out from the field text, the answered query, the hits and two
 * flags, so code that changes one of these calls refresh() afterwards. The list lays its tiles out
 * lazily, and its readers ask for a layout at the current width first.
 */
#include "varnel/ui/header/kav_chat_search_panel.h"

#include "sorvo/async/detached.h"
#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/header/header_metrics.h"
#include "varnel/ui/header/header_texts.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/message/text_cut.h"
#include "varnel/ui/recovery/kav_busy_spinner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

namespace varnel::ui {

namespace {

using namespace header_text;

using S = KavChatSearchMetrics;

const QChar kPanelEllipsis(0x2026);

// The size is set a second time as whole pixels, dropping any fraction: 12.5 becomes 12.
QFont sans(qreal px, int weight)
{
    KavSansArgs args;
    args.size = px;
    args.weight = weight;
    QFont font = KavType::sansStyle(args).font;
    font.setPixelSize(int(px));
    return font;
}

KavShadow cardShadow()
{
    return KavShadow::drop(S::kShadowAlpha, QPointF(0, S::kShadowDy), S::kShadowBlur);
}

// Rounded up so the margin is never narrower than the shadow. card() and sizeHint() both take it
// from here and must agree.
int shadowRoom()
{
    return int(std::ceil(kavShadowExtent(cardShadow())));
}

// Lays `text` out in lines of `width`; false when it needs more than `maxLines`.
bool layOut(QTextLayout &layout, qreal width, int maxLines)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    bool fits = true;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The line past the limit is what proves the overflow: with a limit of 2, a valid third
        // line ends the loop with false, and it gets no width or position.
        if (++lines > maxLines) {
            fits = false;
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return fits;
}

// Trims format ranges to a text of `length` characters. For length 10, a range at 8 of length 5
// keeps 2, and one that starts at 10 is dropped.
QList<QTextLayout::FormatRange> clipped(const QList<QTextLayout::FormatRange> &formats, qsizetype length)
{
    QList<QTextLayout::FormatRange> out;
    for (QTextLayout::FormatRange range : formats) {
        if (range.start >= length)
            continue;
        range.length = int(qMin<qsizetype>(range.length, length - range.start));
        if (range.length > 0)
            out << range;
    }
    return out;
}

// At most `maxLines` lines of `text`; a longer text is cut at a whole character and ends in "…".
std::unique_ptr<QTextLayout> clampedLayout(const QString &text, const QList<QTextLayout::FormatRange> &formats,
                                           const QFont &font, qreal width, int maxLines)
{
    // Each attempt builds a fresh layout. Formats are clipped to the shown text with its ellipsis,
    // so a highlight that runs past the cut also covers the ellipsis.
    auto make = [&](const QString &shown) {
        auto layout = std::make_unique<QTextLayout>(shown, font);
        layout->setFormats(clipped(formats, shown.size()));
        const bool fits = layOut(*layout, width, maxLines);
        return std::make_pair(std::move(layout), fits);
    };
    auto whole = make(text);
    if (whole.second)
        return std::move(whole.first);
    // The longest cut that still fits with its ellipsis.
    qsizetype low = 0, high = text.size();
    // The answer when no cut fits, so the result is never null.
    std::unique_ptr<QTextLayout> best = make(QString(kPanelEllipsis)).first;
    while (low < high) {
        // Rounds up so that the search ends: with low 4 and high 5 it tries 5, while rounding down
        // would try 4 again and again.
        const qsizetype mid = (low + high + 1) / 2;
        const QString cut = cutAtCodePoint(text, mid);
        // A cut of nothing but blanks shows the ellipsis alone instead of blanks before it.
        auto attempt = make(cut.trimmed().isEmpty() ? QString(kPanelEllipsis) : cut + kPanelEllipsis);
        if (attempt.second) {
            best = std::move(attempt.first);
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return best;
}

} // namespace

// ---- KavSearchHitList ---------------------------------------------------------------------------------

struct KavSearchHitList::Tile {
    ChatMessage message;
    QString sender;
    QString time;
    QString body;
    // Start and end of the match in `body`, end exclusive; unset when no snippet was found for the
    // message.
    std::optional<std::pair<qsizetype, qsizetype>> hit;
    // Null until layoutTiles() runs, so code that reads it must call that first.
    std::unique_ptr<QTextLayout> layout;
    // Top edge within the list; tiles stack without gaps, in the order of the hits.
    int y = 0;
    int height = 0;
};

KavSearchHitList::KavSearchHitList(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    kavRepaintOnThemeChange(this);
}

KavSearchHitList::~KavSearchHitList() = default;

// Rebuilds all tiles and forgets the current, hovered and pressed rows, since their indexes
// belonged to the old hits. Only texts are prepared here; the layouts wait for a width.
void KavSearchHitList::setHits(const QList<ChatMessage> &hits, const QString &query, Presentation presentation)
{
    tiles_.clear();
    const QString q = query.trimmed();
    for (const ChatMessage &message : hits) {
        auto tile = std::make_unique<Tile>();
        tile->message = message;
        tile->sender = message.isOutgoing
                           ? presentation.youLabel
                           : incomingSenderLabel(presentation.peerLabel, presentation.isGroupChat, message);
        const QString day =
            presentation.dayLabel
                ? presentation.dayLabel(message.timestamp)
                : QLocale().toString(QDateTime::fromMSecsSinceEpoch(message.timestamp).toLocalTime().date(),
                                     QLocale::ShortFormat);
        tile->time = day + QLatin1Char(' ') + chatSearchClock(message.timestamp);
        if (const std::optional<ChatSearchSnippet> snippet = chatSearchSnippet(chatSearchHaystack(message, q), q)) {
            tile->body = snippet->text;
            // Both ends are held inside the body and in order, so the range length cannot be
            // negative: a hit of 18 to 25 in a body of 20 becomes 18 to 20.
            const qsizetype start = qBound<qsizetype>(0, snippet->hitStart, tile->body.size());
            const qsizetype end = qBound<qsizetype>(start, snippet->hitEnd, tile->body.size());
            tile->hit = std::make_pair(start, end);
        } else {
            // Without a snippet the message's own body is shown, its line breaks turned into
            // spaces so that only wrapping makes new lines. A CR LF pair leaves two spaces.
            tile->body = message.body;
            tile->body.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        }
        tiles_.push_back(std::move(tile));
    }
    current_ = -1;
    hover_ = -1;
    pressed_ = -1;
    // No widget has this width, so the next layoutTiles() cannot take the new tiles for laid out
    // ones.
    laidOutWidth_ = -1;
    updateGeometry();
    update();
}

// Builds the layouts and positions for one width and remembers it, which makes repeated calls
// cheap. There is a single cache: heightForWidth() may leave the tiles laid out for another width,
// so readers of a tile's geometry or layout call this with width() first.
void KavSearchHitList::layoutTiles(int width) const
{
    // The highlight's colours are in the layouts: a theme change lays them out again.
    const KavColors &c = kav();
    const std::pair<QRgb, QRgb> look(c.accent.rgba(), c.text.rgba());
    if (width == laidOutWidth_ && look == laidOutLook_)
        return;
    laidOutWidth_ = width;
    laidOutLook_ = look;
    const QFont body = sans(S::kTilePx, KavWeight::regular);
    QFont strong = body;
    strong.setWeight(QFont::DemiBold);
    const int head = QFontMetrics(sans(S::kTilePx, KavWeight::semibold)).height();
    // Kept at 1 or more, so a list narrower than its padding still gives the text a positive
    // width.
    const qreal textWidth = qMax(1, width - 2 * S::kTilePadH);
    int y = 0;
    for (const auto &tile : tiles_) {
        QList<QTextLayout::FormatRange> formats;
        // An empty match gets no format, and highlightOf() then reports {-1, -1}.
        if (tile->hit && tile->hit->second > tile->hit->first) {
            QTextLayout::FormatRange range;
            range.start = int(tile->hit->first);
            range.length = int(tile->hit->second - tile->hit->first);
            range.format.setFont(strong);
            range.format.setForeground(c.text);
            range.format.setBackground(KavColors::withOpacity(c.accent, S::kHighlightAlpha));
            formats << range;
        }
        tile->layout = clampedLayout(tile->body, formats, body, textWidth, S::kTileBodyLines);
        tile->y = y;
        // Padding above and below, the sender line, the gap and the body, whose fractional height
        // is rounded up so its last line is not cut. paintEvent() places the texts by the same
        // sums.
        tile->height =
            2 * S::kTilePadV + head + S::kTileLineGap + int(std::ceil(tile->layout->boundingRect().height()));
        y += tile->height;
    }
}

// The bottom of the last tile is the total height, because the tiles are stacked from 0 without
// gaps.
int KavSearchHitList::heightForWidth(int width) const
{
    layoutTiles(width);
    return tiles_.empty() ? 0 : tiles_.back()->y + tiles_.back()->height;
}

QSize KavSearchHitList::sizeHint() const
{
    // Before the list has a width, the hint is measured at a fixed one, as the height depends on
    // wrapping.
    const int w = width() > 0 ? width() : S::kRegionMax;
    return {w, heightForWidth(w)};
}

QRect KavSearchHitList::tileRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    layoutTiles(width());
    return {0, tiles_[index]->y, width(), tiles_[index]->height};
}

QString KavSearchHitList::senderOf(int index) const
{
    return index >= 0 && index < count() ? tiles_[index]->sender : QString();
}

QString KavSearchHitList::timeOf(int index) const
{
    return index >= 0 && index < count() ? tiles_[index]->time : QString();
}

// Returns the text as laid out, so a shortened body comes back with its ellipsis rather than in
// full.
QString KavSearchHitList::bodyOf(int index) const
{
    if (index < 0 || index >= count())
        return {};
    layoutTiles(width());
    return tiles_[index]->layout->text();
}

std::pair<int, int> KavSearchHitList::highlightOf(int index) const
{
    if (index < 0 || index >= count())
        return {-1, -1};
    layoutTiles(width());
    const QList<QTextLayout::FormatRange> formats = tiles_[index]->layout->formats();
    if (formats.isEmpty())
        return {-1, -1};
    // The end is exclusive: a start of 5 with a length of 3 gives {5, 8}.
    return {formats.first().start, formats.first().start + formats.first().length};
}

int KavSearchHitList::bodyLineCount(int index) const
{
    if (index < 0 || index >= count())
        return 0;
    layoutTiles(width());
    return tiles_[index]->layout->lineCount();
}

void KavSearchHitList::setCurrent(int index)
{
    // Values out of range are clamped, and -1 stays allowed as no choice: with 5 hits, 7 becomes 4
    // and -3 becomes -1.
    index = count() == 0 ? -1 : qBound(-1, index, count() - 1);
    if (current_ == index)
        return;
    current_ = index;
    update();
}

// The bottom edge is exclusive, so a shared edge belongs to the lower tile: if the first is 60
// high, y 59 finds it and y 60 finds the second. Below the last tile the answer is -1.
int KavSearchHitList::indexAt(QPoint pos) const
{
    layoutTiles(width());
    for (int i = 0; i < count(); ++i) {
        if (pos.y() >= tiles_[i]->y && pos.y() < tiles_[i]->y + tiles_[i]->height)
            return i;
    }
    return -1;
}

void KavSearchHitList::resizeEvent(QResizeEvent *)
{
    layoutTiles(width());
}

void KavSearchHitList::mouseMoveEvent(QMouseEvent *event)
{
    const int at = indexAt(event->position().toPoint());
    // Repaints only when the pointer enters another tile, not on each movement within one.
    if (at != hover_) {
        hover_ = at;
        update();
    }
}

void KavSearchHitList::leaveEvent(QEvent *)
{
    hover_ = -1;
    update();
}

void KavSearchHitList::mousePressEvent(QMouseEvent *event)
{
    // Any other button clears the press, so its release cannot complete a pick.
    pressed_ = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    update();
}

void KavSearchHitList::mouseReleaseEvent(QMouseEvent *event)
{
    const int at = indexAt(event->position().toPoint());
    // Cleared before the signal goes out, so a handler finds no press left over. The pick needs
    // press and release on the same tile; dragging to another one cancels it.
    const int pressed = std::exchange(pressed_, -1);
    update();
    if (event->button() == Qt::LeftButton && at >= 0 && at == pressed)
        emit picked(at);
}

void KavSearchHitList::paintEvent(QPaintEvent *event)
{
    layoutTiles(width());
    const KavColors &c = kav();
    QPainter p(this);
    const QFont senderFont = sans(S::kTilePx, KavWeight::semibold);
    const QFont timeFont = sans(S::kTilePx, KavWeight::regular);
    const QFontMetrics senderMetrics(senderFont);
    const QFontMetrics timeMetrics(timeFont);
    for (int i = 0; i < count(); ++i) {
        const Tile &tile = *tiles_[i];
        const QRect box(0, tile.y, width(), tile.height);
        if (!box.intersects(event->rect()))
            continue;
        // A tile can be in several states at once; pressed wins over current, and current over
        // hovered.
        if (i == pressed_)
            p.fillRect(box, c.pressedBg);
        else if (i == current_)
            p.fillRect(box, c.selectedBg);
        else if (i == hover_)
            p.fillRect(box, c.hoverTint);
        const int left = S::kTilePadH;
        const int inner = width() - 2 * S::kTilePadH;
        const int timeWidth = timeMetrics.horizontalAdvance(tile.time);
        // The time gets its width first and the sender is elided into the rest: with 300 inside, a
        // time of 60 and a gap of 8, the sender has 232.
        const int senderRoom = qMax(0, inner - timeWidth - S::kTileTimeGap);
        const QString sender = senderMetrics.elidedText(tile.sender, Qt::ElideRight, senderRoom);
        const int headTop = tile.y + S::kTilePadV;
        const int headHeight = senderMetrics.height();
        p.setFont(senderFont);
        p.setPen(c.text);
        p.drawText(QRect(left, headTop, senderRoom, headHeight), Qt::AlignLeft | Qt::AlignVCenter, sender);
        // The time follows the sender as drawn, after eliding, so it stands next to a short name
        // instead of at the right edge.
        const int timeLeft = left + senderMetrics.horizontalAdvance(sender) + S::kTileTimeGap;
        p.setFont(timeFont);
        p.setPen(c.textMuted);
        p.drawText(QRect(timeLeft, headTop, inner - (timeLeft - left), headHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   tile.time);
        p.setPen(tile.hit ? c.text : c.textSecondary);
        tile.layout->draw(&p, QPointF(left, headTop + headHeight + S::kTileLineGap));
    }
}

// ---- KavChatSearchPanel -------------------------------------------------------------------------------

KavChatSearchPanel::KavChatSearchPanel(KavChatSearchPanelInputs inputs, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), debounce_(inputs_.clock->createTimer())
{
    // The initialisers above depend on the order of the members: inputs_ is declared before
    // debounce_, whose timer comes from inputs_.clock. That clock must not be null.
    kavRepaintOnThemeChange(this);

    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setFont(sans(S::kFieldPx, KavWeight::regular));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Lets eventFilter() see the field's keys and presses before the field does.
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, &KavChatSearchPanel::onQuery);

    counter_ = new QLabel(this);
    counter_->setTextFormat(Qt::PlainText);
    counter_->setFont(sans(S::kTilePx, KavWeight::regular));
    older_ = new KavComposerIconButton(QStringLiteral("chevron-up"), QString(), S::kCloseBox, S::kCloseGlyph, this);
    newer_ = new KavComposerIconButton(QStringLiteral("chevron-down"), QString(), S::kCloseBox, S::kCloseGlyph, this);
    connect(older_, &QAbstractButton::clicked, this, &KavChatSearchPanel::openOlder);
    connect(newer_, &QAbstractButton::clicked, this, &KavChatSearchPanel::openNewer);
    close_ = new KavComposerIconButton(QStringLiteral("x"), QString(), S::kCloseBox, S::kCloseGlyph, this);
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (inputs_.onClose)
            inputs_.onClose();
    });

    spinnerRow_ = new QWidget(this);
    // A child of the row, so it shows and hides with it, and place() positions it in the row's own
    // coordinates.
    spinner_ = new KavBusySpinner(
        S::kSpinner, S::kSpinnerStroke, [] { return kav().accent; }, spinnerRow_);
    empty_ = new QLabel(this);
    empty_->setTextFormat(Qt::PlainText);
    empty_->setFont(sans(S::kTilePx, KavWeight::regular));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // Created without a parent; setWidget() below hands ownership to the scroll area.
    list_ = new KavSearchHitList;
    // The card shows through the list.
    for (QWidget *w : {static_cast<QWidget *>(scroll_), scroll_->viewport(), static_cast<QWidget *>(list_)}) {
        QPalette clear = w->palette();
        // Needed besides turning the fill off, because QScrollArea::setWidget() turns the list's
        // autoFillBackground on again.
        clear.setColor(QPalette::Window, Qt::transparent);
        w->setPalette(clear);
        w->setAutoFillBackground(false);
    }
    scroll_->setWidget(list_);
    connect(list_, &KavSearchHitList::picked, this, &KavChatSearchPanel::pick);

    setFocusProxy(field_);
    applyTexts();
    // Comes last because it lays out and recolours the children, so they must all exist by now.
    refresh();
}

KavChatSearchPanel::~KavChatSearchPanel()
{
    // A search still running finds its panel gone and drops its answer.
    lifetime_.end();
    // The waiting callback holds a bare `this` and must not fire after the panel is destroyed.
    debounce_->cancel();
}

void KavChatSearchPanel::focusField()
{
    field_->setFocus(Qt::OtherFocusReason);
    field_->selectAll();
    if (!hits_.isEmpty() && collapsed_) {
        collapsed_ = false;
        refresh();
    }
}

void KavChatSearchPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    field_->setFocus(Qt::OtherFocusReason);
}

void KavChatSearchPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A panel taken off the screen starts no further search.
    debounce_->cancel();
}

// Old hits are kept while a new text is searched. After an answer for "cat", typing "cats" shows
// the spinner, and going back to "cat" shows the old hits at once while the search is repeated.
void KavChatSearchPanel::onQuery(const QString &text)
{
    debounce_->cancel();
    collapsed_ = false;
    if (!text.trimmed().isEmpty()) {
        // Set before the wait rather than when the search starts, so the spinner also covers the
        // pause.
        searching_ = true;
        debounce_->start(std::chrono::milliseconds(S::kDebounceMs),
                         [this, text] { sorvo::runDetached(run(text), QStringLiteral("[search] in-chat search")); });
    } else {
        // An emptied field needs no search. An answer still on its way is dropped in run(), since
        // its query no longer equals the field's text.
        hits_.clear();
        hitsQuery_.clear();
        searching_ = false;
        opened_ = -1;
        list_->setHits({}, {}, {});
    }
    refresh();
}

// Takes the text by value because the coroutine outlives the call that started it.
QCoro::Task<> KavChatSearchPanel::run(QString text)
{
    const QString query = text.trimmed();
    if (query.isEmpty() || !inputs_.search)
        co_return;
    // Numbers follow the order of starting. If searches 3 and 4 ask for the same text and 4
    // answers first, applied_ becomes 4 and the answer of 3 is dropped.
    const quint64 generation = ++generation_;
    const QString chat = inputs_.chatJid;
    // Made before the wait and tested first after it: once the panel is gone, no member may be
    // read, not even for the other checks.
    const sorvo::OwnerGuard guard(lifetime_);
    QList<ChatMessage> found;
    try {
        QCoro::Task<QList<ChatMessage>> searching = inputs_.search(chat, query);
        found = co_await std::move(searching);
    } catch (const std::exception &error) {
        // A failed search reads as no hits rather than a spinner that never stops.
        qWarning().noquote() << QStringLiteral("[search] in-chat search failed:") << error.what();
    }
    // Only for the panel, chat and text it was asked for, and never over a newer answer.
    if (!guard || chat != inputs_.chatJid || generation < applied_ || field_->text().trimmed() != query)
        co_return;
    applied_ = generation;
    hits_ = found;
    hitsQuery_ = query;
    searching_ = false;
    // The opened index pointed into the previous hits, so the arrows and counter stay away until a
    // new pick.
    opened_ = -1;
    showHits();
    refresh();
}

// Rebuilds the tiles from the stored hits without searching. The list loses its current row in
// doing so; a caller that wants to keep it must restore it.
void KavChatSearchPanel::showHits()
{
    KavSearchHitList::Presentation presentation;
    presentation.peerLabel = inputs_.peerLabel;
    presentation.isGroupChat = inputs_.isGroupChat;
    presentation.youLabel = chatSearchYouLabel(kYou.in(inputs_.language));
    presentation.dayLabel = inputs_.dayLabel;
    list_->setHits(hits_, hitsQuery_, presentation);
}

void KavChatSearchPanel::applyTexts()
{
    const UiLanguage language = inputs_.language;
    field_->setPlaceholderText(kHint.in(language));
    // Qt tooltips may read their text as rich text, so it is escaped to appear literally.
    older_->setToolTip(kOlder.in(language).toHtmlEscaped());
    newer_->setToolTip(kNewer.in(language).toHtmlEscaped());
    close_->setToolTip(kCloseChat.in(language).toHtmlEscaped());
    empty_->setText(kNoMessages.in(language));
}

void KavChatSearchPanel::setLanguage(UiLanguage language, QString peerLabel, std::function<QString(qint64 ms)> dayLabel)
{
    inputs_.language = language;
    inputs_.peerLabel = std::move(peerLabel);
    inputs_.dayLabel = std::move(dayLabel);
    applyTexts();
    // Saved across showHits(), which resets it; the hits are the same, so the index still names
    // the same row.
    const int current = list_->current();
    showHits();
    list_->setCurrent(current);
    refresh();
}

// Nothing shows for a blank field, a folded list, or a text that is neither being searched nor
// answered. Hits that match the text win over a running search, so the spinner appears only
// without them.
KavChatSearchPanel::Region KavChatSearchPanel::region() const
{
    const QString trimmed = field_->text().trimmed();
    if (trimmed.isEmpty() || collapsed_ || !(searching_ || hitsQuery_ == trimmed))
        return Region::None;
    if (searching_ && hitsQuery_ != trimmed)
        return Region::Spinner;
    return hits_.isEmpty() ? Region::Empty : Region::Hits;
}

QString KavChatSearchPanel::counterText() const
{
    // isVisibleTo() looks at the label's own state within the panel, so the answer does not depend
    // on the panel being on screen.
    return counter_->isVisibleTo(this) ? counter_->text() : QString();
}

void KavChatSearchPanel::pick(int index)
{
    if (index < 0 || index >= hits_.size())
        return;
    // The state is settled and refreshed before the pane is told, so onPick sees the list already
    // folded.
    collapsed_ = true;
    opened_ = index;
    list_->setCurrent(index);
    field_->clearFocus();
    refresh();
    // A copy, so the callback's argument stays valid even if hits_ changes during the call.
    const ChatMessage message = hits_.at(index);
    if (inputs_.onPick)
        inputs_.onPick(message);
}

// Hits run newest first, so older means a higher index. At the last hit nothing happens.
void KavChatSearchPanel::openOlder()
{
    if (opened_ + 1 < hits_.size())
        pick(opened_ + 1);
}

void KavChatSearchPanel::openNewer()
{
    if (opened_ > 0)
        pick(opened_ - 1);
}

// True means the key is used up and does not reach the field; false leaves it to the field's
// normal editing.
bool KavChatSearchPanel::handleKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!hits_.isEmpty())
            pick(region() == Region::Hits && list_->current() >= 0 ? list_->current() : 0);
        return true;
    case Qt::Key_Down:
    case Qt::Key_Up: {
        if (region() != Region::Hits)
            return false;
        const int step = event->key() == Qt::Key_Down ? 1 : -1;
        // Before any arrow the newest stands chosen (it is what Enter opens).
        const int next = qBound(0, qMax(0, list_->current()) + step, list_->count() - 1);
        list_->setCurrent(next);
        // Aims at the tile's middle with half its height as margin, so the whole tile scrolls into
        // view and not just one point of it.
        scroll_->ensureVisible(0, list_->tileRect(next).center().y(), 0, list_->tileRect(next).height() / 2);
        return true;
    }
    case Qt::Key_Escape:
        // Reached only when no closer chain claimed the key first.
        if (inputs_.onClose)
            inputs_.onClose();
        return true;
    default:
        return false;
    }
}

bool KavChatSearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent *>(event)))
            return true;
        // The press is not used up: it unfolds the list and still reaches the field to place the
        // cursor.
        if (event->type() == QEvent::MouseButtonPress && collapsed_ && !hits_.isEmpty()) {
            collapsed_ = false;
            refresh();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Brings the widgets in line with the state. Visibility is settled first, because place() gives
// room only to visible buttons and the height depends on the region.
void KavChatSearchPanel::refresh()
{
    const Region shown = region();
    spinnerRow_->setVisible(shown == Region::Spinner);
    empty_->setVisible(shown == Region::Empty);
    scroll_->setVisible(shown == Region::Hits);
    // The steps between hits show once one was opened, for the hits of the current text.
    const bool stepping = opened_ >= 0 && !hits_.isEmpty() && hitsQuery_ == field_->text().trimmed();
    older_->setVisible(stepping);
    newer_->setVisible(stepping);
    counter_->setVisible(stepping);
    if (stepping) {
        // Counted from 1 for the reader: index 2 of 7 hits shows "3/7".
        counter_->setText(QStringLiteral("%1/%2").arg(opened_ + 1).arg(hits_.size()));
        older_->setEnabled(opened_ + 1 < hits_.size());
        newer_->setEnabled(opened_ > 0);
    }
    applyPalette();
    updateGeometry();
    // Whoever places the panel (the viewport watches its banner) learns of the new height now.
    QEvent request(QEvent::LayoutRequest);
    // Sent rather than posted, so a parent that resizes the panel in answer has done so before
    // place() runs with the new size.
    QCoreApplication::sendEvent(this, &request);
    place();
    update();
}

void KavChatSearchPanel::applyPalette()
{
    QPalette pal = field_->palette();
    const KavColors &c = kav();
    pal.setColor(QPalette::Text, c.text);
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::PlaceholderText, c.textMuted);
    pal.setColor(QPalette::Highlight, KavColors::withOpacity(c.accent, S::kHighlightAlpha));
    pal.setColor(QPalette::HighlightedText, c.text);
    field_->setPalette(pal);
    QPalette labels = empty_->palette();
    labels.setColor(QPalette::WindowText, c.textSecondary);
    empty_->setPalette(labels);
    // The same palette copy serves both labels in turn; the first has already taken its own
    // colour.
    labels.setColor(QPalette::WindowText, c.textMuted);
    counter_->setPalette(labels);
}

// Room for the shadow is left at the sides and below, none above. With a room of 20, a 300 by 200
// panel has a 260 by 180 card at (20, 0).
QRect KavChatSearchPanel::card() const
{
    const int room = shadowRoom();
    return rect().adjusted(room, 0, -room, -room);
}

// `width` is the card's inner width, without the shadow room; sizeHint() and place() must pass the
// same one, or the wrapped hits would need another height than they get.
int KavChatSearchPanel::regionHeight(int width) const
{
    switch (region()) {
    case Region::None:
        return 0;
    case Region::Spinner:
        return S::kSpinnerRow;
    case Region::Empty:
        return empty_->sizeHint().height() + 2 * S::kEmptyPadV;
    case Region::Hits:
        // The list ends above the card's rounded corners.
        return qMin(S::kRegionMax, list_->heightForWidth(width) + int(S::kRadius / 2));
    }
    return 0;
}

QSize KavChatSearchPanel::sizeHint() const
{
    const int room = shadowRoom();
    const int inner = qMax(0, width() - 2 * room);
    const int region = regionHeight(inner);
    // The divider counts only when a region is open, and the shadow once, as it has room only
    // below.
    return {S::kRegionMax, S::kFieldRow + (region > 0 ? S::kDivider + region : 0) + room};
}

void KavChatSearchPanel::resizeEvent(QResizeEvent *event)
{
    place();
    // The hits wrap by width, so a new width may want a new height.
    if (event->oldSize().width() != width())
        updateGeometry();
}

void KavChatSearchPanel::place()
{
    const QRect box = card();
    int x = box.left() + S::kLeadGap + S::kGlyph + S::kGlyphGap;
    // QRect::right() is the last pixel inside, so 1 is added to get the edge itself.
    int right = box.right() + 1 - S::kCloseRightGap;
    const int rowTop = box.top();
    // Buttons are placed from the right edge inwards, each moving `right` further left. The calls
    // below therefore give counter, older, newer, close from left to right, and a hidden button
    // leaves its room to the field.
    auto placeButton = [&](QWidget *button) {
        if (!button->isVisibleTo(this))
            return;
        right -= S::kCloseBox;
        button->setGeometry(right, rowTop + (S::kFieldRow - S::kCloseBox) / 2, S::kCloseBox, S::kCloseBox);
    };
    placeButton(close_);
    placeButton(newer_);
    placeButton(older_);
    if (counter_->isVisibleTo(this)) {
        const int w = counter_->sizeHint().width();
        right -= w + S::kGlyphGap;
        counter_->setGeometry(right, rowTop, w, S::kFieldRow);
    }
    field_->setGeometry(x, rowTop, qMax(0, right - x), S::kFieldRow);
    const int regionTop = rowTop + S::kFieldRow + S::kDivider;
    const int height = regionHeight(box.width());
    const QRect region(box.left(), regionTop, box.width(), height);
    spinnerRow_->setGeometry(region);
    spinner_->setGeometry((region.width() - S::kSpinner) / 2, (region.height() - S::kSpinner) / 2, S::kSpinner,
                          S::kSpinner);
    // The padding is the label's place, not its contents margins: a label is a frame, and a
    // frame sets its margins to its frame's width whenever it is polished.
    empty_->setGeometry(region.adjusted(S::kEmptyPadH, S::kEmptyPadV, -S::kEmptyPadH, -S::kEmptyPadV));
    // Inside the card's rounded bottom corners.
    scroll_->setGeometry(region.adjusted(0, 0, 0, -int(S::kRadius / 2)));
}

void KavChatSearchPanel::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    // The children keep their own palettes, so a repaint alone would leave old colours. Comparing
    // one colour first avoids setting the palettes again on each paint.
    if (field_->palette().color(QPalette::Text) != c.text)
        applyPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half its width is taken off each side to keep the
    // border inside the card.
    const QRectF box = QRectF(card()).adjusted(S::kBorder / 2, S::kBorder / 2, -S::kBorder / 2, -S::kBorder / 2);
    paintKavShadow(p, box, S::kRadius, cardShadow());
    p.setPen(QPen(c.border, S::kBorder));
    p.setBrush(c.surface);
    p.drawRoundedRect(box, S::kRadius, S::kRadius);
    const QRect glyph(card().left() + S::kLeadGap, card().top() + (S::kFieldRow - S::kGlyph) / 2, S::kGlyph, S::kGlyph);
    KavIcons::instance().paint(p, glyph, QStringLiteral("search"), c.textSecondary);
    if (region() != Region::None) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.border);
        // Drawn in the gap that place() leaves between field and region, and shortened by the
        // border at both ends so that the two do not overlap.
        p.drawRect(QRectF(card().left() + S::kBorder, card().top() + S::kFieldRow, card().width() - 2 * S::kBorder,
                          S::kDivider));
    }
}

} // namespace varnel::ui
