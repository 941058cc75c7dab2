/*
 * Builds the options window's frame, with title bar, scrolling page, watermark and footer, and
 * keeps it in step with one set of inputs. The owner hands new inputs to setInputs, which updates
 * texts, margins, visibility, the tab content and the tab list; user actions go back through the
 * callbacks in those same inputs. The tab list is made here but can be placed elsewhere in the
 * window, and the pane still deletes it. Because controls appear at different times and places,
 * the keyboard order is recomputed after each update and whenever focus enters the pane or the
 * list.
 */
#include "varnel/ui/settings/kav_settings_pane.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_keep_clear.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/settings/kav_settings_metrics.h"
#include "varnel/ui/settings/kav_settings_model.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/settings_texts.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel::ui {

namespace T = settings_text;
using P = KavSettingsPaneMetrics;

// The framed window: a card gradient inside a 1-px border with its drop shadow and bright line.
class KavSettingsPane::Frame final : public QWidget {
public:
    explicit Frame(QWidget *parent) : QWidget(parent) { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        const bool dark = kavIsDark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel on each side keeps the 1 px border sharp, and the bottom gives up one more
        // for the line below it. At a height of 100 the box ends at 98.5, so the border fills row
        // 98 and the line, offset by 1, shows in row 99.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
        paintKavShadow(
            p, box, P::kFrameRadius,
            {KavColors::withOpacity(Qt::white, dark ? P::kLineAlphaDark : P::kLineAlphaLight), QPointF(0, 1), 0, 0});
        paintKavShadow(
            p, box, P::kFrameRadius,
            {QColor::fromRgba(dark ? P::kDropShadowDark : P::kDropShadowLight), QPointF(0, 1), P::kDropShadowBlur, 0});
        // Filled after both shadows, so that the card covers them and only what reaches past its
        // edge stays visible.
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, c.cardTop);
        fill.setColorAt(1, c.cardBottom);
        p.setPen(QPen(c.cardBorder, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, P::kFrameRadius, P::kFrameRadius);
    }
};

// The title bar on the title gradient: an optional back chevron, the gear and "Options".
class KavSettingsPane::TitleBar final : public QWidget {
public:
    explicit TitleBar(QWidget *parent) : QWidget(parent)
    {
        kavRepaintOnThemeChange(this);
        // The height counts the back button even while it is hidden, so the bar does not change
        // height when the button comes or goes.
        setFixedHeight(P::kTitlePadV * 2 + P::kBackSize);
    }
    // Only shifts the painted gear and title; the button's own visibility is set apart from it.
    // setInputs changes both together and then asks for a repaint.
    bool backShown = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        // The rounded shape reaches one radius below the bar, so its lower corners fall outside
        // and only the top ones are cut. With a height of 30 and a radius of 5 the lower curves
        // lie between 30 and 35.
        clip.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, P::kInnerRadius), P::kInnerRadius, P::kInnerRadius);
        p.setClipPath(clip);
        p.fillRect(rect(), c.gradTitle(QRectF(rect())));
        // Drawn while the clip is still set, over the gradient's last pixel row.
        p.fillRect(QRectF(0, height() - 1, width(), 1), c.glossyBorder);
        p.setClipping(false);
        // Follows the same left padding as the title row's layout, so with the back button shown
        // the gear starts one gap to its right.
        qreal x = P::kTitlePadH;
        if (backShown)
            x += P::kBackSize + P::kBackGap;
        const QRectF gear(x, (height() - P::kIconPx) / 2.0, P::kIconPx, P::kIconPx);
        KavIcons::instance().paint(p, gear, QStringLiteral("settings"),
                                   KavColors::withOpacity(c.titleText, P::kGearAlpha), P::kIconStroke);
        const QFont font = KavType::sansStyle({.size = P::kTitlePx, .weight = KavWeight::bold, .height = 1}).font;
        p.setFont(font);
        const QRectF text(gear.right() + P::kIconGap, 0, width() - gear.right() - P::kIconGap, height());
        const QString title = T::kOptions.in(UiLanguage::English);
        // The shadow is the same text one pixel lower, drawn first so that the title lies over it.
        p.setPen(QColor::fromRgba(P::kTitleShadow));
        p.drawText(text.translated(0, 1), Qt::AlignVCenter | Qt::AlignLeft, title);
        p.setPen(c.titleText);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, title);
    }
};

namespace {

// The back chevron of the compact title bar.
class BackButton final : public KavPaintedButton {
public:
    explicit BackButton(QWidget *parent) : KavPaintedButton(parent)
    {
        setFixedSize(P::kBackSize, P::kBackSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Focus gets the same tint as the pointer, so a keyboard user can see where they are.
        if (isOver() || isDown() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.hoverTint);
            p.drawRoundedRect(QRectF(rect()), P::kBackRadius, P::kBackRadius);
        }
        const qreal inset = (P::kBackSize - P::kIconPx) / 2.0;
        KavIcons::instance().paint(p, QRectF(inset, inset, P::kIconPx, P::kIconPx), QStringLiteral("chevron-left"),
                                   KavColors::withOpacity(c.titleText, P::kBackAlpha), P::kIconStroke);
    }
};

// The scrolling page on the card gradient.
class Page final : public QWidget {
public:
    explicit Page(QWidget *parent) : QWidget(parent) { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        const QWidget *view = parentWidget();
        // The viewport's rectangle in the page's own coordinates. With the page scrolled down by
        // 100 it starts at y = 100, so the gradient spans what is visible and not the page's full
        // height. Without a parent the page's own rectangle serves.
        const QRectF area = view ? QRectF(mapFromParent(QPoint(0, 0)), view->size()) : QRectF(rect());
        QLinearGradient fill(area.topLeft(), area.bottomLeft());
        fill.setColorAt(0, c.cardTop);
        fill.setColorAt(1, c.cardBottom);
        p.fillRect(rect(), fill);
    }
};

} // namespace

// The footer: Cancel and OK at the right on the buttons' ground.
class KavSettingsPane::Footer final : public QWidget {
public:
    explicit Footer(QWidget *parent) : QWidget(parent) { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.fillRect(rect(), c.buttonBottom);
        p.fillRect(QRectF(0, 0, width(), 1), c.border);
    }
};

// Builds from the outside in and ends with setInputs, which touches nearly every member and so
// needs them made. The widgets get their texts there; the handlers read inputs_ at the time of the
// click, so they are connected once and follow later inputs.
KavSettingsPane::KavSettingsPane(KavSettingsParts parts, QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(P::kOuter);
    frame_ = new Frame(this);
    outer->addWidget(frame_);
    auto *column = new QVBoxLayout(frame_);
    // Leaves the frame's painted border free: one pixel on each side, and a second at the bottom
    // for the bright line.
    column->setContentsMargins(1, 1, 1, 2);
    column->setSpacing(0);

    titleBar_ = new TitleBar(frame_);
    auto *titleRow = new QHBoxLayout(titleBar_);
    titleRow->setContentsMargins(P::kTitlePadH, P::kTitlePadV, P::kTitlePadH, P::kTitlePadV);
    back_ = new BackButton(titleBar_);
    back_->hide();
    titleRow->addWidget(back_);
    titleRow->addStretch(1);
    connect(back_, &QAbstractButton::clicked, this, [this] {
        // Copied before the call, because the callback may lead to setInputs, which overwrites
        // inputs_ and would destroy the function while it runs. The handlers below do the same.
        const std::function<void()> back = inputs_.onBack;
        if (back)
            back();
    });
    column->addWidget(titleBar_);

    // Holds the scroll area in its layout and the watermark outside it, so that the mark can lie
    // over the page and stay in its corner while the page scrolls.
    bodyHost_ = new QWidget(frame_);
    auto *bodyLayout = new QVBoxLayout(bodyHost_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(bodyHost_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applyKavScrollBehavior(scroll_);
    auto *page = new Page(scroll_->viewport());
    auto *pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(P::kBody);
    pageColumn->setSpacing(0);
    paneTitle_ = makeKavLinkLabel(QString(), P::kPaneTitlePx, KavWeight::bold, &KavColors::heading, page);
    pageColumn->addWidget(paneTitle_);
    pageColumn->addSpacing(P::kPaneTitleGap);
    // Taken before parts is moved into the content below; afterwards the function could be empty.
    const std::function<QWidget *(QWidget *)> wrapBody = parts.wrapBody;
    content_ = new KavSettingsTabContent(std::move(parts), page);
    pageColumn->addWidget(content_);
    pageColumn->addStretch(1);
    scroll_->setWidget(page);
    // The wrapper, if there is one, gets the scroll area and returns the widget to lay out in its
    // place.
    bodyLayout->addWidget(wrapBody ? wrapBody(scroll_) : scroll_);
    column->addWidget(bodyHost_, 1);
    // The layout can resize the body without a resize of the pane, for instance when the footer is
    // hidden, and the watermark must follow.
    bodyHost_->installEventFilter(this);

    watermark_ = makeKavLinkLabel(QString::fromLatin1(T::kWatermark), P::kWatermarkPx, P::kWatermarkWeight,
                                  &KavColors::accent, bodyHost_);
    // The mark lies over the page, so without this it would take clicks meant for the controls
    // under it.
    watermark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keeps the accent colour at reduced opacity. The colour is a fixed value in the palette, so
    // it is set again on each theme change and once now.
    const auto tintWatermark = [this] {
        QPalette palette = watermark_->palette();
        palette.setColor(QPalette::WindowText, KavColors::withOpacity(kav().accent, P::kWatermarkAlpha));
        watermark_->setPalette(palette);
    };
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, watermark_, tintWatermark);
    tintWatermark();

    footer_ = new Footer(frame_);
    auto *footerRow = new QHBoxLayout(footer_);
    footerRow->setContentsMargins(P::kFooterPadH, P::kFooterPadV, P::kFooterPadH, P::kFooterPadV);
    footerRow->setSpacing(P::kButtonGap);
    footerRow->addStretch(1);
    cancel_ = new KavSettingsButton(QString(), KavSettingsButton::Kind::plain, footer_);
    ok_ = new KavSettingsButton(QString(), KavSettingsButton::Kind::filled, footer_);
    footerRow->addWidget(cancel_);
    footerRow->addWidget(ok_);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        const std::function<void()> cancel = inputs_.onCancel;
        if (cancel)
            cancel();
    });
    connect(ok_, &QAbstractButton::clicked, this, [this] {
        const std::function<void()> save = inputs_.onSave;
        if (save)
            save();
    });
    column->addWidget(footer_);
    // Cancel and OK stay uncovered by the notification cards.
    KavKeepClear::instance().mark(footer_);

    // Starts as a hidden child of the pane. Whoever places it in another column must also show it,
    // since an explicit hide outlasts a change of parent.
    nav_ = new KavSettingsNav(this);
    nav_->hide();
    nav_->setOnSelect([this](KavSettingsTab tab) {
        const std::function<void(KavSettingsTab)> select = inputs_.onSelectTab;
        if (select)
            select(tab);
    });
    // A control made or moved later (a tab's content on its first showing, an administration
    // list's rows) takes its place in the order before the keyboard leaves it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // The list is tested apart from the pane because it is no longer a descendant once moved.
        // A null widget means that focus left the application, and nothing is reordered.
        if (now && (isAncestorOf(now) || (nav_ && nav_->isAncestorOf(now))))
            orderFocusChain();
    });
    // The argument is inputs_ itself, so the assignment at the start of setInputs is to itself.
    // This gives the widgets their first texts, fonts and places from the default inputs.
    setInputs(inputs_);
}

// Once moved, the list has another parent, so deleting the pane's children would not reach it. The
// guarded pointer is null if that parent has already deleted it, and deleting null does nothing.
KavSettingsPane::~KavSettingsPane()
{
    // The tab list lives in the roster column; it goes with the pane that feeds it.
    delete nav_.data();
}

// The caller may give the list a new parent but does not own it. The result is null once the list
// has been destroyed.
QWidget *KavSettingsPane::navigation()
{
    return nav_;
}

QWidget *KavSettingsPane::footer() const
{
    return footer_;
}

QAbstractButton *KavSettingsPane::cancelButton() const
{
    return cancel_;
}

QAbstractButton *KavSettingsPane::okButton() const
{
    return ok_;
}

// Applies the complete set each time, with no comparison to the old one. The order matters at both
// ends: inputs_ is stored first because placeWatermark reads it, and the focus order comes last
// because the content may have made new controls.
void KavSettingsPane::setInputs(const KavSettingsPaneInputs &inputs)
{
    inputs_ = inputs;
    const UiLanguage l = inputs.language;
    const bool compact = inputs.singlePane;
    layout()->setContentsMargins(P::kOuter);
    static_cast<QVBoxLayout *>(scroll_->widget()->layout())->setContentsMargins(compact ? P::kBodyCompact : P::kBody);
    QFont mark = KavType::sansStyle({.size = qreal(compact ? P::kWatermarkCompactPx : P::kWatermarkPx),
                                     .weight = P::kWatermarkWeight,
                                     .height = 1,
                                     .letterSpacing = P::kWatermarkSpacing})
                     .font;
    // Font, then size, then place: adjustSize measures with the new font, and placeWatermark
    // further down subtracts that size from the corner.
    watermark_->setFont(mark);
    watermark_->adjustSize();
    // The callback itself decides whether the back button shows; the compact layout alone does not
    // bring it up.
    const bool hasBack = bool(inputs.onBack);
    back_->setVisible(hasBack);
    back_->setAccessibleName(T::kBack.in(l));
    titleBar_->backShown = hasBack;
    titleBar_->update();
    paneTitle_->setText(kavSettingsPaneTitle(inputs.tab, l));
    // The page scrolls and takes focus: a reader names it by its tab.
    scroll_->setAccessibleName(paneTitle_->text());
    content_->setInputs(inputs);
    // The account tab has no Cancel and OK; the other tabs share this footer.
    footer_->setVisible(inputs.tab != KavSettingsTab::account);
    cancel_->setText(T::kCancel.in(l));
    cancel_->setAccessibleName(cancel_->text());
    ok_->setText(T::kOk.in(l));
    ok_->setAccessibleName(ok_->text());
    cancel_->updateGeometry();
    // The guarded pointer can be null here, if the column that took the list was destroyed before
    // the pane.
    if (nav_)
        nav_->setState(inputs.tab, inputs.isAdmin, l);
    placeWatermark();
    orderFocusChain();
}

void KavSettingsPane::orderFocusChain()
{
    // Tab goes through the tab list, then the pane's controls, then Cancel and OK. The window
    // chains its controls in the order they were made, and the list (made after the footer, then
    // moved to the roster column) and each tab's content (made when first shown) come later.
    QList<QWidget *> order;
    const auto collect = [&order](QWidget *part) {
        if (!part)
            return;
        // The focus chain is a ring through the whole window, so the walk ends when it returns to
        // the part. It keeps descendants that accept Tab and have no focus proxy. Hidden controls
        // are collected too and so already have their place when shown.
        for (QWidget *w = part->nextInFocusChain(); w && w != part; w = w->nextInFocusChain()) {
            if (part->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
                order << w;
        }
    };
    collect(nav_);
    // The swaps let collect, which appends to order, fill a second list. After the first, order is
    // empty and footer holds the tab list's buttons; after the second, order has those buttons
    // again and footer has Cancel and OK.
    QList<QWidget *> footer;
    std::swap(order, footer);
    collect(footer_);
    std::swap(order, footer);
    collect(frame_);
    // The footer lies inside the frame, so its buttons were collected again here. They are removed
    // and then appended once, which puts them last wherever the chain had them.
    order.erase(std::remove_if(order.begin(), order.end(), [this](QWidget *w) { return footer_->isAncestorOf(w); }),
                order.end());
    order << footer;
    // Links neighbours pair by pair: for A, B, Cancel, OK the calls are A to B, B to Cancel,
    // Cancel to OK. With fewer than two controls the loop does not run.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

// Measures from the body's lower right corner, with one inset for both directions when compact. In
// a body of 600 by 400, a mark of 100 by 20 with insets of 10 goes to 490, 370.
void KavSettingsPane::placeWatermark()
{
    const bool compact = inputs_.singlePane;
    const int right = compact ? P::kWatermarkCompactInset : P::kWatermarkRight;
    const int bottom = compact ? P::kWatermarkCompactInset : P::kWatermarkBottom;
    watermark_->move(bodyHost_->width() - right - watermark_->width(),
                     bodyHost_->height() - bottom - watermark_->height());
    // Keeps the mark above its siblings, such as the widget that wrapBody returned.
    watermark_->raise();
}

void KavSettingsPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Fills the ground that shows in the margin around the frame.
    p.fillRect(rect(), kav().paneHeaderBg);
}

bool KavSettingsPane::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the event goes on to the body, whose layout still has to act on it.
    if (watched == bodyHost_ && event->type() == QEvent::Resize)
        placeWatermark();
    return QWidget::eventFilter(watched, event);
}

void KavSettingsPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Covers the pane's own resize; if the layout sizes the body afterwards, the event filter
    // places the mark again.
    placeWatermark();
}

} // namespace varnel::ui
