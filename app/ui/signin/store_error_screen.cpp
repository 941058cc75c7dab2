/*
 * Shows a page for a store that could not be opened: the reason, the file's path, an optional
 * detail and three ways out, which run callbacks given by the owner. setFailure and setLanguage
 * store what changed and call retranslate, which fills in the texts and ends in placeCard.
 * placeCard also runs on resize and show, and centres a card whose height follows its wrapped
 * text. The card's surface is painted by the screen itself, behind the child widget that holds the
 * content.
 */
#include "varnel/ui/signin/store_error_screen.h"

#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/signin/login_metrics.h"
#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/login_texts.h"
#include "varnel/ui/signin/login_widgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using M = KavLoginMetrics;
namespace T = login_text;

// The label is returned without a parent; adding it to the card's layout gives it an owner. Word
// wrap makes its height depend on its width, which placeCard has to account for.
KavToneLabel *wrappedLabel(KavToneLabel::Tone tone, qreal size, int weight, Qt::Alignment align)
{
    auto *label = new KavToneLabel(tone);
    label->setWordWrap(true);
    label->setAlignment(align);
    label->setFont(KavType::sansStyle({.size = size, .weight = weight}).font);
    return label;
}

// Other leaves the switch and shares the general text after it, so a value outside the listed
// cases also gets an explanation. The caller picks the language.
const UiText &explanationOf(StoreOpenProblem problem)
{
    switch (problem) {
    case StoreOpenProblem::Damaged:
        return T::kStoreDamaged;
    case StoreOpenProblem::NoAccess:
        return T::kStoreNoAccess;
    case StoreOpenProblem::ReadOnly:
        return T::kStoreReadOnly;
    case StoreOpenProblem::Other:
        break;
    }
    return T::kStoreOther;
}

} // namespace

StoreErrorScreen::StoreErrorScreen(StoreErrorScreenActions actions, QWidget *parent)
    : QWidget(parent), actions_(std::move(actions))
{
    kavRepaintOnThemeChange(this);
    card_ = new QWidget(this);
    column_ = new QVBoxLayout(card_);
    column_->setSpacing(0);
    column_->setContentsMargins(M::kPadH, M::kPadV, M::kPadH, M::kPadV);

    auto *brand = new QHBoxLayout;
    brand->setSpacing(0);
    brand->addStretch(1);
    logo_ = new VarnelLogo;
    logo_->setFixedSize(M::kLogo, M::kLogo);
    brand->addWidget(logo_, 0, Qt::AlignVCenter);
    brand->addSpacing(M::kLogoGap);
    wordmark_ = new KavLoginWordmark;
    brand->addWidget(wordmark_, 0, Qt::AlignVCenter);
    brand->addStretch(1);
    column_->addLayout(brand);
    column_->addSpacing(M::kGapLarge);

    heading_ = wrappedLabel(&KavColors::text, M::kTitleSize, KavWeight::semibold, Qt::AlignCenter);
    column_->addWidget(heading_);
    column_->addSpacing(M::kGapMedium);
    explanation_ = new KavLoginNoticeBox(&KavColors::danger);
    column_->addWidget(explanation_);
    column_->addSpacing(M::kGapMedium);

    fileLabel_ = wrappedLabel(&KavColors::textSecondary, M::kLabelSize, KavWeight::semibold, Qt::AlignLeft);
    column_->addWidget(fileLabel_);
    column_->addSpacing(M::kLabelGap);
    // A field, not a label: the whole path stays one line that can be selected and copied as it
    // is, however long it gets.
    path_ = new QLineEdit;
    path_->setReadOnly(true);
    path_->setFont(KavType::monoStyle(std::nullopt, M::kNoticeTextSize).font);
    // The path keeps the notice's inset from the border, as the box above it does.
    const int inset = qRound(M::kNoticePadH);
    // The division is on whole numbers, after rounding: a vertical pad of 11 gives 5 above and
    // below.
    path_->setTextMargins(inset, qRound(M::kNoticePadV) / 2, inset, qRound(M::kNoticePadV) / 2);
    column_->addWidget(path_);
    column_->addSpacing(M::kGapSmall);
    detailLabel_ = wrappedLabel(&KavColors::textMuted, M::kEndpointSize + 1, KavWeight::regular, Qt::AlignLeft);
    detailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column_->addWidget(detailLabel_);
    column_->addSpacing(M::kGapMedium);
    kept_ = wrappedLabel(&KavColors::textSecondary, M::kSubtitleSize, KavWeight::regular, Qt::AlignLeft);
    column_->addWidget(kept_);

    // The button holds its shadows inside its own widget, so that room comes off the gaps around
    // it. A gap of 24 with 2 of room above leaves 22 of spacing; a gap smaller than the room is
    // held at 0.
    const QMarginsF room = KavLoginSubmitButton::shadowRoom(1);
    column_->addSpacing(std::max<int>(0, qRound(M::kGapLarge - room.top())));
    signOut_ = new KavLoginSubmitButton;
    column_->addWidget(signOut_);
    column_->addSpacing(std::max<int>(0, qRound(M::kGapSmall - room.bottom())));
    auto *links = new QHBoxLayout;
    links->setSpacing(M::kGapLarge);
    links->addStretch(1);
    // Created empty; retranslate at the end of the constructor supplies the text.
    wipe_ = new KavLoginTextLink(QString());
    wipe_->setLook(M::kLinkSize, false, &KavColors::danger);
    links->addWidget(wipe_);
    quit_ = new KavLoginTextLink(QString());
    quit_->setLook(M::kLinkSize, false, &KavColors::textSecondary);
    links->addWidget(quit_);
    links->addStretch(1);
    column_->addLayout(links);

    // The callbacks run from copies: one of them may replace this screen.
    connect(signOut_, &QAbstractButton::clicked, this, [this] {
        const auto onSignOut = actions_.onSignOut;
        if (onSignOut)
            onSignOut();
    });
    connect(wipe_, &QAbstractButton::clicked, this, [this] {
        const auto onWipe = actions_.onWipe;
        if (onWipe)
            onWipe(this);
    });
    connect(quit_, &QAbstractButton::clicked, this, [this] {
        const auto onQuit = actions_.onQuit;
        if (onQuit)
            onQuit();
    });
    // Tab visits the three ways out first and the path last, although the path stands above them
    // on the card.
    setTabOrder(signOut_, wipe_);
    setTabOrder(wipe_, quit_);
    setTabOrder(quit_, path_);
    setFocusProxy(signOut_);
    // Comes last because it writes to the widgets created above.
    retranslate();
}

void StoreErrorScreen::setFailure(StoreOpenProblem problem, const QString &path, const QString &detail)
{
    // The problem and the detail are kept because their texts are built again for each language;
    // the path reads the same in all of them and goes straight to its field.
    problem_ = problem;
    detail_ = detail;
    path_->setText(path);
    // The file's own name is the end of the path: that end shows when the whole does not fit.
    path_->setCursorPosition(path.size());
    path_->setToolTip(path);
    retranslate();
}

void StoreErrorScreen::setLanguage(UiLanguage language)
{
    if (language_ == language)
        return;
    language_ = language;
    retranslate();
}

void StoreErrorScreen::retranslate()
{
    const UiLanguage l = language_;
    heading_->setText(T::kStoreTitle.in(l));
    explanation_->setText(explanationOf(problem_).in(l));
    fileLabel_->setText(T::kStoreFile.in(l).toUpper());
    path_->setAccessibleName(T::kStoreFile.in(l));
    path_->setAccessibleDescription(explanationOf(problem_).in(l));
    detailLabel_->setText(T::kStoreDetail.in(l).arg(detail_));
    // An empty detail hides the whole line, so its caption does not stand there alone.
    detailLabel_->setVisible(!detail_.isEmpty());
    kept_->setText(T::kStoreKept.in(l));
    // Both states get the same words, so the label would not change if the button turned busy.
    signOut_->setLabels(T::kSignOut.in(l), T::kSignOut.in(l));
    signOut_->setAccessibleName(T::kSignOut.in(l));
    wipe_->setText(T::kStoreWipe.in(l));
    wipe_->setAccessibleName(T::kStoreWipe.in(l));
    quit_->setText(T::kStoreQuit.in(l));
    quit_->setAccessibleName(T::kStoreQuit.in(l));
    setAccessibleName(T::kStoreTitle.in(l));
    // New texts can wrap to a different number of lines, so the card is measured again.
    placeCard();
}

QLabel *StoreErrorScreen::headingLabel() const
{
    return heading_;
}

QString StoreErrorScreen::explanation() const
{
    return explanation_->text();
}

QLabel *StoreErrorScreen::detailLabel() const
{
    return detailLabel_;
}

QAbstractButton *StoreErrorScreen::signOutButton() const
{
    return signOut_;
}

QAbstractButton *StoreErrorScreen::wipeButton() const
{
    return wipe_;
}

QAbstractButton *StoreErrorScreen::quitButton() const
{
    return quit_;
}

void StoreErrorScreen::placeCard()
{
    const LoginScreenSizes sizes = loginScreenSizes(size());
    // The card never gets wider than the window.
    const int width = std::min(qRound(sizes.cardWidth), this->width());
    if (width <= 0)
        return;
    // Brings the layout up to date now; a text set just before would otherwise leave the
    // measurements below to a later layout pass.
    column_->activate();
    // Wrapped labels grow taller as the card narrows, so the height is asked for this exact width;
    // the plain size hint serves only when no item depends on width.
    const int natural =
        column_->hasHeightForWidth() ? column_->totalHeightForWidth(width) : column_->totalSizeHint().height();
    const int cardHeight = std::min(natural, height());
    // A card of 400 by 500 in a window of 1000 by 700 lands at 300, 100. If the content wants 900,
    // the card takes the window's 700 and starts at 0.
    card_->setGeometry((this->width() - width) / 2, std::max(0, (height() - cardHeight) / 2), width, cardHeight);
    // This widget paints the card's surface at card_'s geometry, so moving the child calls for a
    // repaint here.
    update();
}

void StoreErrorScreen::resizeEvent(QResizeEvent *)
{
    placeCard();
}

void StoreErrorScreen::showEvent(QShowEvent *)
{
    placeCard();
    // The way out people take most often is one key away.
    signOut_->setFocus(Qt::OtherFocusReason);
}

void StoreErrorScreen::keyPressEvent(QKeyEvent *event)
{
    // Enter takes the way out that has the focus, as Space does; the buttons leave it to us.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The path field is not a button, so Enter there falls through to the base class.
        if (auto *button = qobject_cast<QAbstractButton *>(focusWidget()); button && button->isEnabled()) {
            button->click();
            // The click may lead to this screen being replaced, so nothing of it is used
            // afterwards.
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void StoreErrorScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), kav().desktopBg(QRectF(rect())));
    // card_ is a direct child, so its geometry is already in the coordinates of this painter.
    paintLoginCard(painter, QRectF(card_->geometry()), 1);
}

} // namespace varnel::ui
