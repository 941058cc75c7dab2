/*
 * Shows a contact's safety number for comparison, stores the user's confirmation, and puts up a
 * banner when the contact's key has changed. The slot asks the source about the current contact
 * and shows or hides its banner; opening the check from there runs the panel on the overlay and
 * asks again once it closes. The panel loads its number on construction, and a confirmation
 * reaches the caller as the route's result. The source's answers arrive through coroutines, so
 * each one checks that its owner still exists before touching members, and the slot also drops
 * answers to outdated questions.
 */
#include "varnel/ui/sheets/kav_safety_number.h"

#include "sorvo/async/guard.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/sheets/sheet_controls.h"
#include "varnel/ui/sheets/sheets_metrics.h"
#include "varnel/ui/sheets/sheets_texts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using SM = KavSafetyNumberMetrics;
namespace text = sheets_text;

// The number on its sheet-coloured box.
class NumberBox final : public QWidget {
public:
    explicit NumberBox(QWidget *content, QWidget *parent) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(SM::kNumberPadH, SM::kNumberPadV, SM::kNumberPadH, SM::kNumberPadV);
        layout->addWidget(content);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kav().bgSheet);
        p.drawRoundedRect(QRectF(rect()), SM::kNumberRadius, SM::kNumberRadius);
    }
};

// The card of the panel: bgPanel with a border, on a soft black shadow a little below it.
void paintCard(QPainter &p, const QRectF &card)
{
    const KavColors &c = kav();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal reach = SM::kShadowReach;
    // Draws from the widest ring inwards. The rings are translucent and overlap, so the shadow
    // darkens towards the card, and each ring is also stronger than the last: with a reach of 20
    // the factor is 0 at i = 20, 0.5 at 10 and 0.9 at 2. The radius grows with i to keep the
    // corners parallel to the card's.
    for (int i = int(reach); i > 0; i -= 2) {
        QColor ring(Qt::black);
        ring.setAlphaF(SM::kShadowOpacity * 0.18 * (1.0 - qreal(i) / reach));
        p.setBrush(ring);
        p.drawRoundedRect(card.adjusted(-i, -i + SM::kShadowDrop, i, i + SM::kShadowDrop), SM::kRadius + i,
                          SM::kRadius + i);
    }
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.bgPanel);
    // Half a pixel inwards, so the 1 px border, which is centred on the outline, stays inside the
    // card.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), SM::kRadius, SM::kRadius);
}

} // namespace

// Splits on spaces and drops empty parts, so doubled or outer spaces do not shift the grouping.
// The last line takes what is left: with four groups per line, ten groups give lines of 4, 4 and
// 2. Empty input gives an empty string.
QString safetyNumberLines(const QString &number)
{
    const QStringList groups = number.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    for (qsizetype i = 0; i < groups.size(); i += SM::kGroupsPerLine)
        lines.append(groups.mid(i, SM::kGroupsPerLine).join(QLatin1Char(' ')));
    return lines.join(QLatin1Char('\n'));
}

// ---- panel ---------------------------------------------------------------------------------------

KavSafetyNumberPanel::KavSafetyNumberPanel(KavSafetyNumberInputs inputs, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), onClose_(std::move(onClose)),
      numberText_(new KavPlainTextBlock(
          KavType::monoStyle(std::nullopt, SM::kNumberSize, {.letterSpacing = SM::kNumberLetterSpacing}),
          SM::kNumberLineHeight, &KavColors::accent)),
      verify_(new KavSheetTextButton(text::kVerifyKey.in(inputs_.language))),
      close_(new KavGlyphButton(QStringLiteral("x"), SM::kCloseGlyph, SM::kClosePad, SM::kCloseRadius))
{
    setAttribute(Qt::WA_TranslucentBackground);
    kavRepaintOnThemeChange(this);
    const UiLanguage language = inputs_.language;

    auto *column = new QVBoxLayout(this);
    const int reach = SM::kShadowReach;
    // The layout has to leave room for the shadow as well as the padding. The reach on each side
    // and the extra drop at the bottom match the card rectangle in paintEvent; change both
    // together.
    column->setContentsMargins(reach + SM::kPadLeft, reach + SM::kPadTop, reach + SM::kPadRight,
                               reach + SM::kPadBottom + SM::kShadowDrop);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(
        new KavGlyphView(QStringLiteral("shield-check"), SM::kGlyph, SM::kGlyphStroke, &KavColors::heading, this), 0,
        Qt::AlignTop);
    header->addSpacing(SM::kGlyphGap);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(kavThemedLabel(text::kVerifyKey.in(language),
                                     KavType::sansStyle({.size = SM::kTitleSize, .weight = SM::kTitleWeight}),
                                     &KavColors::text, this));
    titles->addWidget(kavThemedLabel(text::kCompareHint.in(language), KavType::sansStyle({.size = SM::kHintSize}),
                                     &KavColors::textMuted, this));
    header->addLayout(titles, 1);
    close_->setParent(this);
    header->addWidget(close_, 0, Qt::AlignTop);
    column->addLayout(header);

    column->addSpacing(SM::kNumberGap);
    numberText_->setCentered(true);
    numberText_->setSelectable(true);
    column->addWidget(new NumberBox(numberText_, this));

    column->addSpacing(SM::kTextGap);
    explanation_ = new KavPlainTextBlock(KavType::sansStyle({.size = SM::kExplanationSize}), SM::kExplanationLineHeight,
                                         &KavColors::textMuted, this);
    explanation_->setText(text::kExplanation.in(language));
    column->addWidget(explanation_);

    column->addSpacing(SM::kTextGap);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    verify_->setParent(this);
    actions->addWidget(verify_);
    column->addLayout(actions);

    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (onClose_)
            onClose_();
    });
    connect(verify_, &QAbstractButton::clicked, this, &KavSafetyNumberPanel::verify);
    // Comes after all child widgets exist, since it uses them, and shows the ellipsis with the
    // button off while the number is computed. load() then runs up to its first wait; its task is
    // dropped, and QCoro lets the coroutine finish on its own.
    refresh();
    load();
}

KavSafetyNumberPanel::~KavSafetyNumberPanel()
{
    // A number or a verification still on its way finds the panel gone.
    lifetime_.end();
}

// The explanation wraps, so the height depends on the width and is asked for at the fixed panel
// width plus the shadow on both sides.
QSize KavSafetyNumberPanel::sizeHint() const
{
    const int width = SM::kPanelWidth + 2 * SM::kShadowReach;
    return {width, heightForWidth(width)};
}

QString KavSafetyNumberPanel::shownText() const
{
    return numberText_->text();
}

QString KavSafetyNumberPanel::explanationText() const
{
    return explanation_->text();
}

// A missing source, an exception and an answer without a number all end the same way: loading_
// goes false with no number, so the ellipsis stays and the button remains disabled.
QCoro::Task<> KavSafetyNumberPanel::load()
{
    const sorvo::OwnerGuard guard(lifetime_);
    // The source's own copy lives in this frame, so it outlives a panel that closes meanwhile.
    const std::shared_ptr<SafetyNumberSource> source = inputs_.source;
    std::optional<QString> number;
    if (source) {
        try {
            QCoro::Task<std::optional<QString>> computing = source->safetyNumberFor(inputs_.peerJid);
            number = co_await computing;
        } catch (...) {
            number.reset();
        }
    }
    // Must come before the first write to a member, because the panel may have been destroyed
    // during the wait.
    if (!guard)
        co_return;
    number_ = number;
    loading_ = false;
    refresh();
}

// Turns loading_, number_ and verifying_ into what the panel shows; call it after changing one of
// them.
void KavSafetyNumberPanel::refresh()
{
    const bool hasNumber = !loading_ && number_ && !number_->trimmed().isEmpty();
    numberText_->setText(hasNumber ? safetyNumberLines(*number_) : text::kEllipsis.in(inputs_.language));
    // Nothing to compare, nothing to confirm.
    verify_->setEnabled(hasNumber && !verifying_);
    // The text can grow from one line to several, so the layout's cached sizes are discarded
    // before the new size hint is announced.
    if (QLayout *column = layout())
        column->invalidate();
    updateGeometry();
}

// The button's enabled state is the gate. verifying_ is set and refresh() disables the button
// before the coroutine starts, so a second call during a running verification returns here.
void KavSafetyNumberPanel::verify()
{
    if (!verify_->isEnabled())
        return;
    verifying_ = true;
    refresh();
    runVerify();
}

QCoro::Task<> KavSafetyNumberPanel::runVerify()
{
    const sorvo::OwnerGuard guard(lifetime_);
    // Used without a null test: verify() gets this far only with a number on show, and load()
    // obtains one only from a source.
    const std::shared_ptr<SafetyNumberSource> source = inputs_.source;
    bool done = false;
    try {
        QCoro::Task<> verifying = source->verifyContact(inputs_.peerJid);
        co_await verifying;
        done = true;
    } catch (...) {
        done = false;
    }
    if (!guard)
        co_return;
    verifying_ = false;
    if (!done) {
        // The mark was not stored; the user may try again.
        refresh();
        co_return;
    }
    // The signal has to go out before onClose_. openKavSafetyNumber records the confirmation on
    // it, and its close callback reads that record to choose the route's result; the other way
    // round, a confirmed number would be reported as unconfirmed.
    emit verified();
    if (onClose_)
        onClose_();
}

void KavSafetyNumberPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int reach = SM::kShadowReach;
    paintCard(p, QRectF(rect()).adjusted(reach, reach, -reach, -reach - SM::kShadowDrop));
}

// ---- banner --------------------------------------------------------------------------------------

KavKeyChangeBanner::KavKeyChangeBanner(QString peerLabel, std::function<void()> onVerify,
                                       std::function<void()> onDismiss, UiLanguage language, QWidget *parent)
    : QWidget(parent), language_(language),
      label_(new KavElidedLabel(KavType::sansStyle({.size = SM::kBannerTextSize}), &KavColors::text, this)),
      verify_(new KavSheetTextButton(text::kVerifyKey.in(language), this)),
      dismiss_(
          new KavGlyphButton(QStringLiteral("x"), SM::kBannerCloseGlyph, SM::kClosePad, SM::kBannerCloseRadius, this))
{
    kavRepaintOnThemeChange(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    // The bottom border is drawn inside the lower padding.
    row->setContentsMargins(SM::kBannerPadH, SM::kBannerPadV, SM::kBannerPadH, SM::kBannerPadV);
    row->setSpacing(0);
    row->addWidget(
        new KavGlyphView(QStringLiteral("shield-check"), SM::kGlyph, SM::kGlyphStroke, &KavColors::accent, this));
    row->addSpacing(SM::kGlyphGap);
    row->addWidget(label_, 1);
    row->addWidget(verify_);
    row->addWidget(dismiss_);
    setPeerLabel(peerLabel);
    connect(verify_, &QAbstractButton::clicked, this, [onVerify = std::move(onVerify)] {
        if (onVerify)
            onVerify();
    });
    connect(dismiss_, &QAbstractButton::clicked, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss)
            onDismiss();
    });
}

void KavKeyChangeBanner::setPeerLabel(const QString &peerLabel)
{
    // Kept apart from the composed text so that setLanguage can rebuild the line in another
    // language.
    peerLabel_ = peerLabel;
    label_->setText(text::kVerifyKey.in(language_) + QStringLiteral(" · ") + peerLabel);
}

void KavKeyChangeBanner::setLanguage(UiLanguage language)
{
    language_ = language;
    verify_->setText(text::kVerifyKey.in(language));
    setPeerLabel(peerLabel_);
}

QString KavKeyChangeBanner::text() const
{
    return label_->text();
}

void KavKeyChangeBanner::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.fillRect(rect(), c.bgPanel);
    p.fillRect(QRect(0, height() - 1, width(), 1), c.border);
}

// ---- slot ----------------------------------------------------------------------------------------

KavKeyChangeSlot::KavKeyChangeSlot(std::shared_ptr<SafetyNumberSource> source, UiLanguage language, QWidget *parent)
    : QWidget(parent), source_(std::move(source)), language_(language),
      banner_(new KavKeyChangeBanner(
          QString(), [this] { openVerify(); }, [this] { openVerify(); }, language, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(banner_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sync();
}

KavKeyChangeSlot::~KavKeyChangeSlot()
{
    lifetime_.end();
}

// The label is passed on even when the conversation is the same, so a renamed contact shows at
// once without a new question to the source.
void KavKeyChangeSlot::setConversation(const std::optional<QString> &jid, const QString &label, bool isSelf)
{
    banner_->setPeerLabel(label);
    if (jid == jid_ && isSelf == isSelf_)
        return;
    jid_ = jid;
    isSelf_ = isSelf;
    // Cleared before the new question, or the previous contact's banner would stay up until the
    // answer arrives.
    changed_ = false;
    recheck();
}

void KavKeyChangeSlot::setLanguage(UiLanguage language)
{
    language_ = language;
    banner_->setLanguage(language);
    sync();
}

// Only hides or shows the banner. changed_ is kept, so closing the search brings the banner back
// without asking again.
void KavKeyChangeSlot::setSearchOpen(bool open)
{
    if (open == searchOpen_)
        return;
    searchOpen_ = open;
    sync();
}

bool KavKeyChangeSlot::eligible() const
{
    return !searchOpen_ && jid_ && !jid_->isEmpty() && !isSelf_;
}

// The generation goes up even when there is nobody to ask about, which also outdates a question
// still under way. If contact A is asked about as 1 and the user moves on to B as 2, A's late
// answer carries 1 and ask() drops it.
void KavKeyChangeSlot::recheck()
{
    const quint64 generation = ++generation_;
    if (!jid_ || jid_->isEmpty() || isSelf_) {
        changed_ = false;
        sync();
        return;
    }
    sync();
    ask(*jid_, generation);
}

// Takes the JID by value, since jid_ may change during the wait. A missing source or an exception
// counts as "not changed".
QCoro::Task<> KavKeyChangeSlot::ask(QString jid, quint64 generation)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const std::shared_ptr<SafetyNumberSource> source = source_;
    bool changed = false;
    if (source) {
        try {
            QCoro::Task<bool> asking = source->peerKeyChanged(jid);
            changed = co_await asking;
        } catch (...) {
            changed = false;
        }
    }
    if (!guard || generation != generation_)
        co_return;
    changed_ = changed;
    sync();
}

// The fixed height goes to 0 along with hiding the banner, so an idle slot takes no space in the
// surrounding layout.
void KavKeyChangeSlot::sync()
{
    const bool show = eligible() && changed_;
    banner_->setVisible(show);
    setFixedHeight(show ? banner_->sizeHint().height() : 0);
}

bool KavKeyChangeSlot::showsBanner() const
{
    // isHidden() rather than isVisible(), which would also be false while a parent window is not
    // shown yet.
    return !banner_->isHidden() && eligible() && changed_;
}

// A set onOpenVerify_ replaces the built-in panel entirely; the slot then does not recheck by
// itself afterwards.
void KavKeyChangeSlot::openVerify()
{
    if (onOpenVerify_) {
        onOpenVerify_();
        return;
    }
    if (jid_)
        runPanel(*jid_);
}

// The panel keeps the JID it was opened for, while the recheck afterwards uses whatever
// conversation is current by then.
QCoro::Task<> KavKeyChangeSlot::runPanel(QString jid)
{
    const sorvo::OwnerGuard guard(this);
    KavSafetyNumberInputs inputs;
    inputs.peerJid = jid;
    inputs.source = source_;
    inputs.language = language_;
    QCoro::Task<bool> showing = runKavSafetyNumber(KavOverlay::of(this), inputs);
    co_await showing;
    // Whatever happened in the panel, the answer may have changed.
    if (guard)
        recheck();
}

// ---- opening -------------------------------------------------------------------------------------

namespace {

// Shared by the panel's close callback and the route's connection, because the panel must exist
// before the route that holds it. The QPointer turns a close after the route is gone into a no-op.
struct PanelRoute {
    QPointer<KavRoute> route;
    bool verified = false;
};

} // namespace

// Builds the panel first, then the route around it, and only then fills in the holder; a close
// before that point would do nothing. The route finishes with true after a confirmation and with
// an invalid QVariant otherwise. The panel pointer is optional and is set before the push.
KavRoute *openKavSafetyNumber(KavOverlay *overlay, KavSafetyNumberPanel **panel, KavSafetyNumberInputs inputs)
{
    auto holder = std::make_shared<PanelRoute>();
    auto *content = new KavSafetyNumberPanel(std::move(inputs), [holder] {
        if (holder->route)
            holder->route->finish(holder->verified ? QVariant(true) : QVariant());
    });
    auto *route = new KavRoute(KavRouteKind::Dialog, content);
    holder->route = route;
    QObject::connect(content, &KavSafetyNumberPanel::verified, route, [holder] { holder->verified = true; });
    if (panel)
        *panel = content;
    return overlay->push(route);
}

QCoro::Task<bool> runKavSafetyNumber(QPointer<KavOverlay> overlay, KavSafetyNumberInputs inputs)
{
    if (!overlay)
        co_return false;
    KavRoute *route = openKavSafetyNumber(overlay, nullptr, std::move(inputs));
    KavRoute::ResultAwaiter closing = route->result();
    const QVariant result = co_await closing;
    // An invalid QVariant converts to false, so closing without a confirmation reads the same as
    // having no overlay.
    co_return result.toBool();
}

} // namespace varnel::ui
