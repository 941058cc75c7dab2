/*
 * Shows a search card over its parent and turns typing, arrow keys and the mouse into a selection
 * and an activated item. New inputs, a changed query, a caret move or a callback from the body
 * search lead to rebuild(), which makes a fresh model, clamps the selection, hands both to the
 * list and then sizes the card from the list's height. The list reports hovers and clicks back to
 * the palette as indices into the model's flat item order. Activating or closing may delete the
 * palette, so those callbacks are copied first and nothing of the object is used afterwards.
 */
#include "varnel/ui/command/kav_command_palette.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/ui/command/cmdk_metrics.h"
#include "varnel/ui/command/command_texts.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_accessible.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/kav_conv_row.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace varnel::ui {

using M = KavCmdkMetrics;

namespace {

using namespace command_text;

QFont sans(qreal size, int weight = KavWeight::regular, std::optional<qreal> spacing = std::nullopt)
{
    KavSansArgs args;
    args.size = size;
    args.weight = weight;
    args.letterSpacing = spacing;
    return KavType::sansStyle(args).font;
}

// The palette-own glyphs fall back to the nearest icons of the set.
QString iconName(CmdkGlyph glyph)
{
    // There is no default case, so a compiler can warn when a new glyph is not handled; the return
    // after the switch covers values outside the enum.
    switch (glyph) {
    case CmdkGlyph::avatar:
    case CmdkGlyph::hash:
        return QStringLiteral("hash");
    case CmdkGlyph::messageCircle:
    case CmdkGlyph::messageSquare:
        return QStringLiteral("message-circle");
    case CmdkGlyph::settings:
        return QStringLiteral("settings");
    case CmdkGlyph::users:
        return QStringLiteral("users");
    case CmdkGlyph::mail:
        return QStringLiteral("mail");
    case CmdkGlyph::notebookPen:
        return QStringLiteral("file-text");
    case CmdkGlyph::calendar:
        return QStringLiteral("calendar");
    case CmdkGlyph::bell:
        return QStringLiteral("bell");
    case CmdkGlyph::bot:
        return QStringLiteral("bot");
    case CmdkGlyph::search:
        return QStringLiteral("search");
    case CmdkGlyph::link:
        return QStringLiteral("link");
    case CmdkGlyph::squarePen:
        return QStringLiteral("page-pencil");
    case CmdkGlyph::scanSearch:
        return QStringLiteral("scan");
    case CmdkGlyph::close:
        return QStringLiteral("x");
    case CmdkGlyph::phone:
        return QStringLiteral("phone");
    }
    return QStringLiteral("hash");
}

QString firstLetter(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    // Cuts at a grapheme boundary, not after one QChar: an "e" followed by a combining accent is
    // two QChars but one letter, so both are kept. If no boundary is found, one QChar is taken.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

// A key label: a small rounded cap; returns its width.
int paintKeycap(QPainter &p, int x, int centreY, const QString &label)
{
    const QFont font = sans(M::kCapSize, KavWeight::semibold);
    // The width is at least the height, so a single narrow sign gets a square cap of 18 by 18. The
    // selected row and the footer repeat this formula to reserve space before painting; all of
    // them must stay equal.
    const int width = qMax(M::kCapHeight, QFontMetrics(font).horizontalAdvance(label) + 2 * M::kCapPad);
    const QRectF box(x, centreY - M::kCapHeight / 2.0, width, M::kCapHeight);
    p.setPen(QPen(kav().border, 1));
    p.setBrush(kav().bgPanel);
    // The half-pixel inset puts the one-pixel outline on pixel centres, where it stays sharp under
    // antialiasing.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), M::kCapRadius, M::kCapRadius);
    p.setFont(font);
    p.setPen(kav().textMuted);
    p.drawText(box, Qt::AlignCenter, label);
    return width;
}

// A cap and a word; returns the width.
int paintHint(QPainter &p, int x, int centreY, const QString &cap, const QString &word)
{
    // From here w is the word's offset from x. A cap of 18, the gap of 4 and a word 50 wide return
    // 72; the space before the next hint is left to the caller.
    int w = paintKeycap(p, x, centreY, cap) + M::kCapGap;
    const QFont font = sans(M::kSmallSize);
    p.setFont(font);
    p.setPen(kav().textSecondary);
    const int wordWidth = QFontMetrics(font).horizontalAdvance(word);
    p.drawText(QRect(x + w, centreY - M::kCapHeight, wordWidth + 1, 2 * M::kCapHeight), Qt::AlignVCenter, word);
    return w + wordWidth;
}

// One horizontal strip of the list, measured from the top of the content and not from the
// viewport, so scrolling needs no new boxes. Painting and hit tests apply the scroll offset
// themselves.
struct RowBox {
    int top = 0;
    int height = 0;
    int index = -1; // into flat; -1 for a heading
    QString heading;
};

// The "esc" cap at the search field's right end; it takes no input.
class EscCap final : public QWidget {
public:
    explicit EscCap(QWidget *parent) : QWidget(parent)
    {
        // Lets a click on the cap reach the search field beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        const QFont cap = sans(M::kCapSize, KavWeight::semibold);
        setFixedSize(QFontMetrics(cap).horizontalAdvance(QStringLiteral("esc")) + 2 * M::kCapPad + 1,
                     M::kCapHeight + 1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The widget is one pixel taller than the cap: height 19 gives a centre of 9, so the cap's
        // box runs from 0 to 18 and fits inside.
        paintKeycap(p, 0, height() / 2, QStringLiteral("esc"));
    }
};

} // namespace

// The groups and rows, painted in one widget that scrolls; it never takes the focus.
// The results; to assistive technology a list of the items (headings are their description),
// the selected one current while the search field has the keyboard.
class CmdkList final : public QAbstractScrollArea, public KavAccessibleRows {
public:
    // Reads language_ while the palette is still being constructed, so the palette must have
    // initialised that member before it creates the list.
    explicit CmdkList(KavCommandPalette *palette) : QAbstractScrollArea(palette), palette_(palette)
    {
        kavInstallAccessibleFactory();
        setAccessibleName(kResults.in(palette->language_));
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Without tracking, move events arrive only while a button is held, and pointing at a row
        // would not select it.
        viewport()->setMouseTracking(true);
        // The viewport stays unfilled so that the card painted by the palette shows behind the
        // rows.
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        viewport()->setCursor(Qt::PointingHandCursor);
    }

    void setModel(CommandPaletteModel model, int selected)
    {
        // The key must be read before flat_ is replaced. Comparing ids and not indices notices
        // that row 0 holds another item after a new query, although the index is the same.
        const QString wasCurrent = accessibleRowKey(selected_);
        model_ = std::move(model);
        selected_ = selected;
        flat_ = model_.flat();
        boxes_.clear();
        // Stacks headings and rows from the top padding down. For groups of two items and one
        // item, the headings start at 4 and 118 and the rows at 30, 74 and 144; the last row ends
        // at 188, and the bottom padding makes the content 192 high. Item indices run on across
        // groups, which is the order of flat().
        int y = M::kListPadV;
        int index = 0;
        for (const CmdkGroup &group : model_.groups) {
            boxes_.append(RowBox{y, M::kHeadingHeight, -1, group.label});
            y += M::kHeadingHeight;
            for (qsizetype i = 0; i < group.items.size(); ++i) {
                boxes_.append(RowBox{y, M::kRowHeight, index++, {}});
                y += M::kRowHeight;
            }
        }
        contentHeight_ = model_.groups.isEmpty() ? M::kListMinHeight : qMax(M::kListMinHeight, y + M::kListPadV);
        // Uses the viewport's present height, which may be out of date here because the card is
        // laid out after this call; resizeEvent() sets the range again when the size changes.
        verticalScrollBar()->setRange(0, qMax(0, contentHeight_ - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
        viewport()->update();
        kavAccessibleRowsChanged(this, accessibleRowKey(selected_) != wasCurrent);
    }

    int contentHeight() const { return contentHeight_; }

    int accessibleRowCount() const override { return int(flat_.size()); }
    QString accessibleRowKey(int index) const override
    {
        // An index outside the list yields an empty key, which also covers an empty list and the
        // time before the first model.
        return index >= 0 && index < flat_.size() ? flat_.at(index).id : QString();
    }
    KavAccessibleRow accessibleRow(int index) const override
    {
        if (index < 0 || index >= flat_.size())
            return {};
        const CmdkItem &item = flat_.at(index);
        KavAccessibleRow row;
        row.key = item.id;
        QStringList parts{item.title};
        for (const QString &more : {item.subtitle, item.preview}) {
            if (!more.isEmpty())
                parts << more;
        }
        // The same condition decides whether the row shows its count pill, so what is spoken
        // matches what is painted.
        if (model_.isDefault && item.unread > 0)
            parts << kUnreadCount.in(palette_->language_).arg(item.unread);
        row.name = parts.join(QStringLiteral(", "));
        row.selected = index == selected_;
        row.current = index == selected_;
        // Walks the boxes from the top. Each heading passed overwrites the description, so at the
        // matching row it holds the heading of that row's own group. The rectangle is moved by the
        // scroll offset and then from viewport to list coordinates.
        const int offset = verticalScrollBar()->value();
        for (const RowBox &box : boxes_) {
            if (box.index == index) {
                row.rect = QRect(0, box.top - offset, viewport()->width(), box.height).translated(viewport()->pos());
                break;
            }
            if (box.index < 0)
                row.description = box.heading;
        }
        return row;
    }
    void activateAccessibleRow(int index) override { palette_->run(index); }
    QWidget *accessibleFocusScope() const override { return palette_; }

    // Scrolls forward only as far as the row's bottom edge needs.
    void reveal(int index)
    {
        // The first row: the list from its top (a list sized before its card would be scrolled).
        if (index == 0 || viewport()->height() <= 0) {
            verticalScrollBar()->setValue(0);
            return;
        }
        for (const RowBox &box : boxes_) {
            if (box.index != index)
                continue;
            // With a viewport 300 high, no scrolling yet and a row from 280 to 324, the bar moves
            // to 24 and the row's bottom edge meets the viewport's.
            const int bottom = box.top + box.height;
            QScrollBar *bar = verticalScrollBar();
            if (bottom > bar->value() + viewport()->height())
                bar->setValue(bottom - viewport()->height());
            return;
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        // The scroll range depends on the viewport's height, so it is renewed whenever the card
        // gives the list another size.
        verticalScrollBar()->setRange(0, qMax(0, contentHeight_ - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        const int offset = verticalScrollBar()->value();
        const int width = viewport()->width();
        if (boxes_.isEmpty()) {
            p.setFont(sans(M::kTitleSize));
            p.setPen(kav().textSecondary);
            p.drawText(viewport()->rect(), Qt::AlignCenter, kNoMatches.in(palette_->language_));
            return;
        }
        const QList<CmdkItem> flat = model_.flat();
        for (const RowBox &box : boxes_) {
            const QRect rect(0, box.top - offset, width, box.height);
            // Rows scrolled out of view are skipped, which keeps painting a long list cheap.
            if (rect.bottom() < 0 || rect.top() > viewport()->height())
                continue;
            if (box.index < 0) {
                p.setFont(sans(M::kHeadingSize, 700, M::kHeadingSpacing));
                p.setPen(kav().textMuted);
                p.drawText(rect.adjusted(M::kRowPadH, 0, -M::kRowPadH, 0), Qt::AlignLeft | Qt::AlignBottom,
                           box.heading.toUpper());
                continue;
            }
            paintRow(p, rect, flat.at(box.index), box.index == selected_);
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        const int index = indexAt(event->position().toPoint());
        if (index >= 0)
            palette_->hover(index);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // The press itself activates, without waiting for the release. The palette may be gone
        // when run() returns, so nothing may follow it.
        const int index = indexAt(event->position().toPoint());
        if (index >= 0)
            palette_->run(index);
    }

private:
    // Turns a viewport position into an item index by adding the scroll offset. A row includes its
    // top edge but not its bottom: with rows at 30 and 74, y = 74 belongs to the second. Headings
    // and padding give -1, so they neither select nor activate.
    int indexAt(QPoint point) const
    {
        const int y = point.y() + verticalScrollBar()->value();
        for (const RowBox &box : boxes_) {
            if (box.index >= 0 && y >= box.top && y < box.top + box.height)
                return box.index;
        }
        return -1;
    }

    // Paints one row from both ends inwards: the mark moves x to the right, the key cap and the
    // count pill move right to the left, and the texts share what remains.
    void paintRow(QPainter &p, const QRect &rect, const CmdkItem &item, bool selected) const
    {
        const KavColors &c = kav();
        if (selected) {
            QColor fill = c.accent;
            fill.setAlphaF(M::kSelectedFill);
            p.fillRect(rect, fill);
            p.fillRect(QRect(rect.left(), rect.top(), M::kSelectedBar, rect.height()), c.accent);
        }
        int x = rect.left() + M::kRowPadH;
        const QRectF mark(x, rect.center().y() - M::kMark / 2.0 + 0.5, M::kMark, M::kMark);
        p.setPen(Qt::NoPen);
        if (item.glyph == CmdkGlyph::avatar) {
            p.setBrush(c.gradient(mark));
            p.drawRoundedRect(mark, M::kMarkRadius, M::kMarkRadius);
            p.setFont(sans(M::kMarkLetterSize, KavWeight::semibold));
            p.setPen(M::kOnMark);
            p.drawText(mark, Qt::AlignCenter, firstLetter(item.title));
        } else {
            p.setBrush(c.bgSheet);
            p.drawRoundedRect(mark, M::kMarkRadius, M::kMarkRadius);
            const QRectF glyph(mark.center().x() - M::kGlyph / 2.0, mark.center().y() - M::kGlyph / 2.0, M::kGlyph,
                               M::kGlyph);
            KavIcons::instance().paint(p, glyph, iconName(item.glyph), c.heading, M::kGlyphStroke);
        }
        x += M::kMark + M::kGap;
        // In a row 560 wide x is now 12 + 28 + 10 = 50 and right starts at 559 - 12 = 547. A
        // selected row with a cap of 18 brings right down to 519, which leaves 469 for the text.
        int right = rect.right() - M::kRowPadH;
        if (selected) {
            const QFont capFont = sans(M::kCapSize, KavWeight::semibold);
            const int capWidth =
                qMax(M::kCapHeight, QFontMetrics(capFont).horizontalAdvance(QStringLiteral("↵")) + 2 * M::kCapPad);
            paintKeycap(p, right - capWidth, rect.center().y(), QStringLiteral("↵"));
            right -= capWidth + M::kGap;
        }
        if (model_.isDefault && item.unread > 0) {
            const QFont font = sans(M::kPillSize, KavWeight::bold);
            const QString count = QString::number(item.unread);
            const int w = qMax(M::kPillHeight, QFontMetrics(font).horizontalAdvance(count) + 2 * M::kPillPad);
            const QRectF pill(right - w, rect.center().y() - M::kPillHeight / 2.0, w, M::kPillHeight);
            p.setPen(Qt::NoPen);
            p.setBrush(item.attention ? c.danger : c.fgFaint);
            p.drawRoundedRect(pill, M::kPillHeight / 2.0, M::kPillHeight / 2.0);
            p.setFont(font);
            p.setPen(item.attention ? M::kOnMark : c.textSecondary);
            p.drawText(pill, Qt::AlignCenter, count);
            right -= w + M::kGap;
        }
        const int free = qMax(0, right - x);
        const QFont titleFont = sans(M::kTitleSize, selected ? 600 : 400);
        const QFont smallFont = sans(M::kSmallSize);
        const QFontMetrics tm(titleFont), sm(smallFont);
        const bool twoLines = !item.preview.isEmpty();
        const int lineTop = twoLines ? rect.center().y() - tm.height() + 1 : rect.center().y() - tm.height() / 2;
        const int baseline = lineTop + tm.ascent();
        p.setFont(titleFont);
        p.setPen(c.text);
        const int titleWidth = qMin(free, tm.horizontalAdvance(item.title));
        p.save();
        // A title that is too long is cut at the edge, not shortened with an ellipsis. The clip
        // sits between save and restore so that it does not cut the subtitle and preview as well.
        p.setClipRect(QRect(x, rect.top(), titleWidth, rect.height()));
        p.drawText(QPoint(x, baseline), item.title);
        p.restore();
        if (!item.subtitle.isEmpty()) {
            const int sx = x + titleWidth + M::kSubtitleGap;
            // The subtitle gets what the title leaves. A title that fills the whole space makes
            // this -8, the gap alone, and the subtitle is dropped.
            const int sw = right - sx;
            if (sw > 0) {
                p.setFont(smallFont);
                p.setPen(c.textMuted);
                p.drawText(QPoint(sx, baseline), sm.elidedText(item.subtitle, Qt::ElideRight, sw));
            }
        }
        if (twoLines) {
            p.setFont(smallFont);
            p.setPen(c.textSecondary);
            p.drawText(QPoint(x, lineTop + tm.height() + 1 + sm.ascent()),
                       sm.elidedText(item.preview, Qt::ElideRight, free));
        }
    }

    KavCommandPalette *palette_;
    CommandPaletteModel model_;
    // The model's items in selection order, renewed by setModel() together with boxes_; a box's
    // index is valid only for the model it was built from.
    QList<CmdkItem> flat_;
    QList<RowBox> boxes_;
    int selected_ = 0;
    int contentHeight_ = M::kListMinHeight;
};

KavCommandPalette::KavCommandPalette(UiLanguage language, sorvo::Clock &clock, QWidget *parent)
    : QWidget(parent), language_(language), body_(clock, [this] { rebuild(); }), search_(new KavSearchField(this)),
      list_(new CmdkList(this)), esc_(new EscCap(search_))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The static initialiser runs the registration once per process, however many palettes are
    // opened; the comma expression merely gives it a value to store.
    static const bool described =
        (kavRegisterAccessible("varnel::ui::KavCommandPalette",
                               [](QObject *object) -> QAccessibleInterface * {
                                   auto *palette = qobject_cast<KavCommandPalette *>(object);
                                   return palette ? new QAccessibleWidget(palette, QAccessible::Dialog) : nullptr;
                               }),
         true);
    Q_UNUSED(described);
    setAccessibleName(kTitle.in(language));
    search_->setMetrics(M::kSearchHeight, M::kSearchFont, M::kSearchTrailing);
    search_->setHint(kPlaceholder.in(language));
    QLineEdit *edit = search_->lineEdit();
    edit->setAttribute(Qt::WA_InputMethodEnabled, true);
    // Focus given to the palette goes to the text field, so typing works without a click.
    setFocusProxy(edit);
    connect(edit, &QLineEdit::textChanged, this, [this] { onQuery(); });
    // A caret move is a change of the query too: the selection goes back to the first row.
    connect(edit, &QLineEdit::cursorPositionChanged, this, [this] {
        selected_ = 0;
        rebuild();
    });
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] {
        // The stored picture shows the old colours. A null pixmap makes the next paint take a new
        // one.
        backdrop_ = QPixmap();
        update();
    });
    // Comes last because building the model reads the search field and the result goes into the
    // list; both must exist.
    rebuild();
}

KavCommandPalette::~KavCommandPalette() = default;

void KavCommandPalette::setInputs(const KavCommandPaletteInputs &inputs)
{
    // The selection is not reset here, unlike on a new query. rebuild() clamps a copy of it: with
    // selected_ at 5, three items show row 2 as selected, and if eight items come later row 5 is
    // selected again.
    inputs_ = inputs;
    body_.setSearch(inputs_.bodySearch);
    rebuild();
}

QString KavCommandPalette::query() const
{
    return search_->lineEdit()->text();
}

void KavCommandPalette::setQuery(const QString &text)
{
    // Goes through the field, so a changed text reaches onQuery() by the same signal as typing.
    search_->lineEdit()->setText(text);
}

// Builds the model anew on each call from the inputs, the field's text and the body search's hits.
// Nothing is cached, so the callers that need an item or a count work on current data, at the cost
// of a full build each time.
CommandPaletteModel KavCommandPalette::model() const
{
    const UiLanguage language = language_;
    const std::optional<QString> self = inputs_.ownJid;
    CmdkCatalogInputs in;
    in.query = query();
    in.sessions = inputs_.sessions;
    in.contacts = inputs_.contacts;
    in.selfJid = self;
    in.activeJid = inputs_.activeJid;
    in.onMessagesView = inputs_.messagesView;
    in.isAdmin = inputs_.isAdmin;
    in.demo = inputs_.demoChrome;
    in.calls = inputs_.calls;
    in.bodyHits = body_.hits();
    in.labels = CmdkLabels::in(language);
    in.title = [self, language](const ChatSession &s) {
        // The conversation with the user's own address is titled as saved messages in place of a
        // display name.
        return self && s.remoteJid == *self ? kSaved.in(language) : displayLabel(s.displayName, s.remoteJid);
    };
    in.preview = [language](const ChatSession &s) { return rosterLastPreview(s, false, language); };
    SessionCmdkRoomSource rooms{
        in.sessions, {}, [language](const ChatSession &s) { return cmdkPlain(rosterLastPreview(s, true, language)); }};
    in.rooms = rooms.load();
    return buildCommandPalette(in);
}

int KavCommandPalette::selected() const
{
    const qsizetype n = model().flat().size();
    // An empty list gives 0 and not -1, so the result is not proof that an item exists; run()
    // checks the range itself.
    return n == 0 ? 0 : int(std::clamp<qsizetype>(selected_, 0, n - 1));
}

void KavCommandPalette::onQuery()
{
    // The list is rebuilt at once with the hits known so far, and the body search hears of the
    // query afterwards; its callback rebuilds again.
    selected_ = 0;
    rebuild();
    body_.queryChanged(query());
}

void KavCommandPalette::move(int delta)
{
    const qsizetype n = model().flat().size();
    keyboardNav_ = true;
    // Steps from the clamped selection, not from the raw member. If selected_ is still 9 in a list
    // of three, Up goes from row 2 to row 1; from the raw value it would seem stuck on row 2. The
    // ends do not wrap around.
    selected_ = n == 0 ? 0 : int(std::clamp<qsizetype>(selected() + delta, 0, n - 1));
    rebuild();
}

void KavCommandPalette::hover(int index)
{
    // Moves within the row already selected cost no rebuild. After keyboard use the same row still
    // passes, so that the flag below is cleared.
    if (selected_ == index && !keyboardNav_)
        return;
    // Stops rebuild() from scrolling the list under the pointer.
    keyboardNav_ = false;
    selected_ = index;
    rebuild();
}

void KavCommandPalette::run(int index)
{
    const QList<CmdkItem> flat = model().flat();
    if (index < 0 || index >= flat.size() || !inputs_.onActivate)
        return;
    // The shell closes the palette (and so deletes it) before it acts: keep nothing of this.
    const auto activate = inputs_.onActivate;
    // The item lives in the local list, so the reference stays valid even if the palette is
    // deleted during the call.
    activate(flat.at(index));
}

// Returns true when the key is used up. Escape counts as used even without a close callback; other
// keys return false so that the caller can let them through to the text field.
bool KavCommandPalette::handleKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (inputs_.onClose) {
            // The copy keeps the function alive while it runs, since closing may destroy inputs_
            // along with the palette.
            const auto close = inputs_.onClose;
            close();
        }
        return true;
    case Qt::Key_Down:
        move(1);
        return true;
    case Qt::Key_Up:
        move(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        run(selected());
        return true;
    default:
        return false;
    }
}

void KavCommandPalette::rebuild()
{
    // One model per build: the selection is clamped against the model that is shown.
    CommandPaletteModel fresh = model();
    const qsizetype n = fresh.flat().size();
    const int shown = n == 0 ? 0 : int(std::clamp<qsizetype>(selected_, 0, n - 1));
    list_->setModel(std::move(fresh), shown);
    // The card follows the list's height before the selection is brought into view.
    layoutCard();
    // Revealing a row needs the list's final height, and happens only when the keyboard made the
    // last selection, so that pointing does not move the rows.
    if (keyboardNav_)
        list_->reveal(shown);
    update();
}

QSize KavCommandPalette::sizeHint() const
{
    // The whole overlay: the card is placed inside, at the top.
    return parentWidget() ? parentWidget()->size() : QSize(M::kCardMaxWidth, M::kCardMaxHeight);
}

QRect KavCommandPalette::cardRect() const
{
    // Measured against the window (the overlay this widget covers), then in this widget's terms.
    const QRect window = parentWidget() ? parentWidget()->rect() : QRect(QPoint(), size());
    const QPoint origin = parentWidget() ? pos() : QPoint();
    // Example for a window of 1000 by 800: top is 96, the width 560, the left edge 220, and the
    // height at most the smallest of 576, 520 and 688, which is 520.
    const int top = qRound(window.height() * M::kCardTopShare);
    const int width = qMin(M::kCardMaxWidth, window.width() - 2 * M::kCardMargin);
    const int maxHeight = std::min(
        {int(window.height() * M::kCardHeightShare), M::kCardMaxHeight, window.height() - top - M::kCardMargin});
    // The fixed parts add 20 + 34 + 34 = 88 to the list, so a list of 192 makes a card of 280.
    // Above the maximum the card stops growing and the list scrolls.
    const int content = M::kSearchInset * 2 + M::kSearchHeight + list_->contentHeight() + M::kFooterHeight;
    const QRect card((window.width() - width) / 2, top, qMax(0, width), qMax(0, qMin(maxHeight, content)));
    return card.translated(-origin);
}

void KavCommandPalette::layoutCard()
{
    const QRect card = cardRect();
    search_->setGeometry(card.left() + M::kSearchInset, card.top() + M::kSearchInset,
                         card.width() - 2 * M::kSearchInset, M::kSearchHeight);
    // The cap is a child of the search field, so its position is relative to the field and not to
    // the card.
    esc_->move(search_->width() - M::kEscInset - esc_->width(), (search_->height() - esc_->height()) / 2);
    const int listTop = card.top() + 2 * M::kSearchInset + M::kSearchHeight;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. For a card at 96 with
    // height 280 the list runs from 150 to 342: exactly its content height of 192, with no
    // scrolling.
    list_->setGeometry(card.left(), listTop, card.width(), qMax(0, card.bottom() + 1 - M::kFooterHeight - listTop));
}

void KavCommandPalette::captureBackdrop()
{
    // Blurred once per opening: what lies behind the overlay, shrunk and smoothed back up.
    QWidget *window = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    if (!window || !isVisible())
        return;
    // Hidden during the grab so that the card does not appear in its own backdrop.
    setVisible(false);
    const QPixmap shot = window->grab();
    setVisible(true);
    // A shot of 800 by 600 shrinks to 100 by 75, and smooth scaling back up gives the blur. The
    // lower bound of one pixel keeps a tiny window from producing an empty picture.
    const QSize small = (QSizeF(shot.size()) / M::kBlurDownscale).toSize().expandedTo(QSize(1, 1));
    backdrop_ = shot.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void KavCommandPalette::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCard();
}

void KavCommandPalette::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutCard();
    search_->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void KavCommandPalette::mousePressEvent(QMouseEvent *event)
{
    // A press on the card's own surface, such as the footer, is ignored; one outside the card
    // closes the palette.
    if (cardRect().contains(event->position().toPoint()))
        return;
    if (inputs_.onClose) {
        const auto close = inputs_.onClose;
        close();
    }
}

void KavCommandPalette::paintEvent(QPaintEvent *)
{
    if (backdrop_.isNull() && parentWidget())
        captureBackdrop();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavColors &c = kav();
    const QRectF card = QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, M::kCardRadius, M::kCardRadius);
    if (!backdrop_.isNull()) {
        p.save();
        // Limits the blurred picture to the rounded card; the rest of the overlay is left
        // unpainted.
        p.setClipPath(shape);
        p.drawPixmap(-pos(), backdrop_);
        p.restore();
    }
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    QColor top = c.cardTop, bottom = c.cardBottom;
    // Scales the alpha the theme colour already has: a colour at 0.5 ends at 0.46, so a
    // translucent theme stays translucent.
    top.setAlphaF(top.alphaF() * M::kCardTopOpacity);
    bottom.setAlphaF(bottom.alphaF() * M::kCardBottomOpacity);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setBrush(fill);
    p.setPen(QPen(c.cardBorder, 1));
    p.drawPath(shape);

    // Footer: the mode's hints on the left, the keys on the right.
    const QRect footer(int(card.left()), int(card.bottom()) - M::kFooterHeight + 1, int(card.width()),
                       M::kFooterHeight);
    p.setPen(QPen(c.cardBorder, 1));
    p.drawLine(footer.topLeft() + QPoint(1, 0), footer.topRight() - QPoint(1, 0));
    const int cy = footer.center().y();
    int x = footer.left() + M::kFooterPadH;
    // The mode is read from the text at each paint, so the footer follows a typed or deleted
    // prefix as soon as rebuild() asks for an update.
    const CmdkMode mode = parseCmdkQuery(query()).mode;
    if (mode == CmdkMode::all) {
        x += paintHint(p, x, cy, QStringLiteral("@"), kContactsHint.in(language_)) + M::kHintGap;
        x += paintHint(p, x, cy, QStringLiteral("#"), kRoomsHint.in(language_)) + M::kHintGap;
        paintHint(p, x, cy, QStringLiteral(">"), kCommandsHint.in(language_));
    } else {
        const UiText &only = mode == CmdkMode::contacts ? kContactsOnly
                             : mode == CmdkMode::rooms  ? kRoomsOnly
                                                        : kCommandsOnly;
        p.setFont(sans(M::kSmallSize));
        p.setPen(c.textSecondary);
        p.drawText(QRect(x, footer.top(), footer.width() / 2, footer.height()), Qt::AlignVCenter, only.in(language_));
    }
    // The right side, measured first so it ends at the card's padding.
    const QFont word = sans(M::kSmallSize);
    const QFont cap = sans(M::kCapSize, KavWeight::semibold);
    const auto capWidth = [&cap](const QString &s) {
        return qMax(M::kCapHeight, QFontMetrics(cap).horizontalAdvance(s) + 2 * M::kCapPad);
    };
    const QString navigate = kNavigate.in(language_), open = kOpen.in(language_);
    // Must add up the same caps, gaps and words that are painted below. With caps of 18 and words
    // of 50 and 30 the sum is 158, and the painting steps of 22, 84 and 52 cover the same
    // distance.
    const int rightWidth = capWidth(QStringLiteral("↑")) + M::kCapGap + capWidth(QStringLiteral("↓")) + M::kCapGap +
                           QFontMetrics(word).horizontalAdvance(navigate) + M::kHintGap +
                           capWidth(QStringLiteral("↵")) + M::kCapGap + QFontMetrics(word).horizontalAdvance(open);
    int rx = footer.right() - M::kFooterPadH - rightWidth;
    rx += paintKeycap(p, rx, cy, QStringLiteral("↑")) + M::kCapGap;
    rx += paintHint(p, rx, cy, QStringLiteral("↓"), navigate) + M::kHintGap;
    paintHint(p, rx, cy, QStringLiteral("↵"), open);
}

} // namespace varnel::ui
