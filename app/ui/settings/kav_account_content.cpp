/*
 * Shows who is signed in and offers signing out and wiping, each through a question first. The
 * constructor builds the widgets with empty texts and setInputs fills them, so the tab says
 * nothing until its first inputs arrive and changes language in place afterwards. setInputs also
 * keeps the whole input set, because a later tap takes the dialog's language and the callback from
 * it. The tap starts a detached task that holds its own copy of the callback, so running it needs
 * nothing from this widget.
 */
#include "varnel/ui/settings/kav_account_content.h"

#include "sorvo/async/detached.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/settings/kav_settings_metrics.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/kav_sign_out_confirm_dialog.h"
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"
#include "varnel/ui/settings/settings_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace varnel::ui {

namespace T = settings_text;
using A = KavAccountMetrics;
using TM = KavSettingsTabMetrics;

// The name is settled first and the other two texts are built from it, so an empty local part puts
// the placeholder into the address and the initial as well. For the user "mira" without a domain
// the address is just "mira", with no @, and the initial is "M".
KavAccountIdentity kavAccountIdentity(const QString &user, const QString &domain)
{
    KavAccountIdentity identity;
    identity.displayName = user.isEmpty() ? QString::fromLatin1(T::kPlaceholderUser) : user;
    identity.address = domain.isEmpty() ? identity.displayName : identity.displayName + QLatin1Char('@') + domain;
    identity.initial = identity.displayName.left(1).toUpper();
    return identity;
}

// The rounded card with the initial's tile.
class KavAccountContent::Card final : public QWidget {
public:
    explicit Card(QWidget *parent) : QWidget(parent) { kavRepaintOnThemeChange(this); }
    QString initial;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Colours are read at each paint and not stored, so the repaint that a theme change asks
        // for is enough to restyle the card.
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.cardBg);
        // The half-pixel inset puts the middle of the 1 px pen on pixel middles, so the outline
        // lies fully inside the widget. On the bare rect its outer half would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), A::kCardRadius, A::kCardRadius);
        // The tile is centred on the card's real height. Dividing by 2.0 keeps the half pixel of
        // an odd difference: a height of 77 puts the tile at 14.5.
        const QRectF tile(A::kCardPad, (height() - A::kTile) / 2.0, A::kTile, A::kTile);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.bgMuted);
        p.drawRoundedRect(tile, A::kTileRadius, A::kTileRadius);
        p.setPen(c.textSecondary);
        p.setFont(KavType::sansStyle({.size = A::kInitialPx, .weight = KavWeight::semibold}).font);
        p.drawText(tile, Qt::AlignCenter, initial);
    }
};

// A danger-tinted box: title and description beside the button; the button wraps below on a
// narrow pane.
class KavAccountContent::Danger final : public QWidget {
public:
    Danger(std::function<void()> onTap, QWidget *parent) : QWidget(parent)
    {
        kavRepaintOnThemeChange(this);
        title = makeKavLinkLabel(QString(), A::kDangerTitlePx, KavWeight::bold, &KavColors::text, this);
        body = makeKavLinkLabel(QString(), A::kDangerBodyPx, KavWeight::regular, &KavColors::textMuted, this);
        body->setWordWrap(true);
        button = new KavSettingsButton(QString(), KavSettingsButton::Kind::danger, this);
        connect(button, &QAbstractButton::clicked, this, std::move(onTap));
    }
    QLabel *title;
    QLabel *body;
    KavSettingsButton *button;

    // QWidget takes this answer from its layout or its size policy, and this box sets neither up
    // for it. Without the override the parent's column would ignore heightForWidth.
    bool hasHeightForWidth() const override { return true; }
    // Measures only: a layout asks this for widths the box does not have yet, so the children must
    // stay where they are.
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override
    {
        // The height is taken at 380 + 88 + 3 * 12 = 504 px, the width at which the text reaches
        // its full 380 px beside an 88 px button: 504 - 24 - 88 - 12 = 380.
        return QSize(A::kDangerTextMax + A::kButtonMinW,
                     heightForWidth(A::kDangerTextMax + A::kButtonMinW + 3 * A::kDangerPad));
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(KavColors::composite(KavColors::withOpacity(c.danger, A::kDangerBorderAlpha), c.border), 1));
        p.setBrush(KavColors::composite(KavColors::withOpacity(c.danger, A::kDangerFillAlpha), c.bgElevated));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), A::kDangerRadius, A::kDangerRadius);
    }

private:
    // Works out the arrangement for `width` and returns the full height with padding; with `apply`
    // it also moves the children. Measuring and placing share these sums, so a change to one
    // branch has to keep its height and its geometry in step.
    int place(int width, bool apply) const
    {
        const int inner = width - 2 * A::kDangerPad;
        const QSize buttonSize = button->sizeHint();
        // The button goes below once the inner width is under 88 + 12 + 176 = 276 px, that is for
        // a box narrower than 300 px. The test uses the minimum button width and not the real one,
        // so the turning point does not shift with the length of a translation.
        const bool wraps = inner < A::kButtonMinW + A::kDangerGap + A::kButtonMinW * 2;
        // With a 100 px button, a 400 px box has 376 px inside and leaves the text 264 px; from
        // 516 px on the text stays at its cap of 380.
        const int textWidth = qMin(A::kDangerTextMax, wraps ? inner : inner - buttonSize.width() - A::kDangerGap);
        const int titleH = title->sizeHint().height();
        // A box no wider than its own padding of 24 px gives a text width of zero or less, so the
        // label is asked about 1 px at least.
        const int bodyH = body->heightForWidth(qMax(1, textWidth));
        const int textH = titleH + bodyH;
        int height = 0;
        if (wraps) {
            height = textH + A::kDangerGap + buttonSize.height();
            if (apply) {
                title->setGeometry(A::kDangerPad, A::kDangerPad, textWidth, titleH);
                body->setGeometry(A::kDangerPad, A::kDangerPad + titleH, textWidth, bodyH);
                button->setGeometry(A::kDangerPad, A::kDangerPad + textH + A::kDangerGap, buttonSize.width(),
                                    buttonSize.height());
            }
        } else {
            height = qMax(textH, buttonSize.height());
            if (apply) {
                // Text and button are each centred on the taller of the two. A text of 50 px
                // beside a button of 32 px starts at 12, and the button at 12 + 9 = 21.
                const int top = A::kDangerPad + (height - textH) / 2;
                title->setGeometry(A::kDangerPad, top, textWidth, titleH);
                body->setGeometry(A::kDangerPad, top + titleH, textWidth, bodyH);
                button->setGeometry(width - A::kDangerPad - buttonSize.width(),
                                    A::kDangerPad + (height - buttonSize.height()) / 2, buttonSize.width(),
                                    buttonSize.height());
            }
        }
        return height + 2 * A::kDangerPad;
    }
};

KavAccountContent::KavAccountContent(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    card_ = new Card(this);
    auto *cardRow = new QVBoxLayout(card_);
    // The labels start at 14 + 48 + 12 = 74 px: the tile is painted by the card and is no widget,
    // so the layout would not leave room for it.
    cardRow->setContentsMargins(A::kCardPad + A::kTile + A::kTileGap, A::kCardPad, A::kCardPad, A::kCardPad);
    cardRow->setSpacing(0);
    name_ = makeKavLinkLabel(QString(), A::kNamePx, KavWeight::bold, &KavColors::text, card_);
    address_ = new QLabel(card_);
    // Keeps QLabel from reading an address with markup-like characters as rich text.
    address_->setTextFormat(Qt::PlainText);
    address_->setFont(KavType::monoStyle(std::nullopt, A::kAddressPx).font);
    setKavLinkLabelColor(address_, &KavColors::textMuted);
    // A one-line QLabel otherwise takes the full width of its text as its minimum, and a long
    // address would hold the pane wide. 0 would not do, since Qt reads it as no minimum set.
    address_->setMinimumWidth(1);
    cardRow->addWidget(name_);
    cardRow->addWidget(address_);
    // Two short lines can be lower than the tile; 48 + 2 * 14 = 76 px keeps the padding above and
    // below it.
    card_->setMinimumHeight(A::kTile + 2 * A::kCardPad);
    column->addWidget(card_);
    column->addSpacing(A::kGap);

    session_ = new KavSettingsGroupBox(QString(), false, this);
    resource_ = new KavSettingsTextInput(TM::kInputWide);
    resource_->setEnabledFlag(false);
    resourceField_ = new KavSettingsField(QString(), resource_, session_);
    session_->content()->addWidget(resourceField_);
    sessionHint_ = makeKavSettingsHint(QString(), session_);
    session_->content()->addWidget(sessionHint_);
    column->addWidget(session_);

    signOut_ = new Danger([this] { confirmSignOut(); }, this);
    column->addWidget(signOut_);
    column->addSpacing(A::kGap);
    wipe_ = new Danger([this] { confirmWipe(); }, this);
    column->addWidget(wipe_);
    column->addStretch(1);
}

// Defined here and not inline like the label accessors, because the header only declares Danger.
QAbstractButton *KavAccountContent::signOutButton() const
{
    return signOut_->button;
}

QAbstractButton *KavAccountContent::wipeButton() const
{
    return wipe_->button;
}

void KavAccountContent::setInputs(const KavSettingsPaneInputs &inputs)
{
    inputs_ = inputs;
    const UiLanguage l = inputs.language;
    const KavAccountIdentity identity = kavAccountIdentity(inputs.accountLocalPart, inputs.accountDomain);
    card_->initial = identity.initial;
    // The initial is a plain string drawn by paintEvent, so changing it repaints nothing by
    // itself.
    card_->update();
    name_->setText(identity.displayName);
    address_->setText(identity.address);
    address_->setToolTip(identity.address);
    session_->setTitle(T::kSession.in(l));
    resourceField_->setLabel(T::kResourceField.in(l));
    resource_->setValue(inputs.values.resource);
    sessionHint_->setText(T::kSessionHint.in(l));
    signOut_->title->setText(T::kSignOut.in(l));
    signOut_->body->setText(T::kSignOutBody.in(l));
    signOut_->button->setText(T::kSignOut.in(l));
    signOut_->button->setAccessibleName(T::kSignOut.in(l));
    wipe_->title->setText(T::kWipeTitle.in(l));
    wipe_->body->setText(T::kWipeBody.in(l));
    wipe_->button->setText(T::kWipeButton.in(l));
    wipe_->button->setAccessibleName(T::kWipeButton.in(l));
    for (Danger *danger : {signOut_, wipe_}) {
        // The boxes have no layout that would notice the new texts. A longer translation can
        // change heightForWidth, and updateGeometry makes the column ask for it again.
        danger->button->updateGeometry();
        danger->updateGeometry();
    }
}

namespace {

// Asks, then calls `action` once when confirmed; the tab may be gone by then.
QCoro::Task<> confirmThen(QCoro::Task<bool> asking, std::function<void()> action)
{
    // The task and the callback are parameters taken by value, so they live in the coroutine's
    // frame through the wait, and nothing after it touches the tab.
    const bool confirmed = co_await asking;
    // A callback the host left unset is skipped, since calling an empty std::function throws.
    if (confirmed && action)
        action();
}

} // namespace

void KavAccountContent::confirmSignOut()
{
    QCoro::Task<bool> asking = showSignOutConfirmDialog(KavOverlay::of(this), inputs_.language);
    // The callback is copied here, as the question opens, so a setInputs that arrives while the
    // dialog is up does not change which one the answer runs.
    sorvo::runDetached(confirmThen(std::move(asking), inputs_.onSignOut), QStringLiteral("[options] sign out"));
}

void KavAccountContent::confirmWipe()
{
    QCoro::Task<bool> asking = showWipeAllConfirmDialog(KavOverlay::of(this), inputs_.language);
    sorvo::runDetached(confirmThen(std::move(asking), inputs_.onWipeAll), QStringLiteral("[options] wipe"));
}

} // namespace varnel::ui
