/*
 * Builds the form tabs of the options window and keeps their controls in step with the settings
 * record. A tab's constructor creates its controls with blank labels; texts and values arrive once
 * setInputs() has stored the inputs and called the tab's refresh(). Edits travel the other way: a
 * control's callback calls patch() or patchWith(), which passes a changed copy of the record to
 * onChanged, and the host answers through setInputs(). The tab does not alter its stored record in
 * between. A view from makeKavSettingsTab() therefore needs a setInputs() call before it has
 * anything to show.
 */
#include "varnel/ui/settings/kav_settings_tabs.h"

#include "varnel/core/l10n/app_localizations.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_wrap_layout.h"
#include "varnel/ui/linking/kav_encryption_tab.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/linking/linking_texts.h"
#include "varnel/ui/settings/kav_settings_metrics.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/settings_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel::ui {

namespace T = settings_text;
using TM = KavSettingsTabMetrics;

// Sets up an empty column that the subclasses fill from their own constructors. refresh() cannot
// be called from here: while the base is being constructed, a virtual call does not reach the
// subclass, and its controls do not exist yet.
KavSettingsFormTab::KavSettingsFormTab(QWidget *parent) : QWidget(parent)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

void KavSettingsFormTab::setInputs(const KavSettingsPaneInputs &inputs)
{
    // The controls keep their heights; the page's spare height stays below them.
    if (!ended_) {
        // The stretch waits for the first call because subclass constructors append their controls
        // after the base constructor has run. ended_ then keeps later calls from adding another
        // one. Anything appended to the column after this point would land below the stretch, at
        // the bottom of the page.
        column_->addStretch(1);
        ended_ = true;
    }
    // Stored before refresh(), which takes no arguments and reads the record and the language back
    // through inputs() and language().
    inputs_ = inputs;
    refresh();
}

void KavSettingsFormTab::patch(const KavSettingsPatch &change)
{
    // The lambda holds `change` by reference, which works because patchWith() runs it before
    // returning. If that call were ever deferred, the patch would have to be captured by value.
    patchWith([&change](const KavSettingsValues &values) { return values.copyWith(change); });
}

// Works from the record last handed in, so an edit the host has not yet answered is not part of
// it: two edits with no setInputs() between them would both start from the same record, and the
// second result would lack the first change. With no onChanged set, the edit is dropped and
// `change` is not run.
void KavSettingsFormTab::patchWith(const std::function<KavSettingsValues(const KavSettingsValues &)> &change)
{
    // A copy: the host answers by handing this tab new inputs at once.
    const std::function<void(KavSettingsValues)> onChanged = inputs_.onChanged;
    // The changed record is computed in full before onChanged is entered, so replacing inputs_
    // during the call cannot disturb it.
    if (onChanged)
        onChanged(change(inputs_.values));
}

// Call this at most once per tab: inert_ remembers one wrapper, so after a second call inertPart()
// would report just the later one. A tab with several inert controls gathers them in a
// makeColumn() box and passes the box. The wrapper is appended at the current end of the column,
// so the place of the call decides the place on the page.
void KavSettingsFormTab::addInert(QWidget *content)
{
    inert_ = kavSettingsInert(content, this);
    column_->addWidget(inert_);
}

namespace {

// Each language by its own name, the same in every interface language.
QString languageName(const QString &code)
{
    if (code == u"ru")
        return QString::fromUtf8(common_text::kRussianName);
    if (code == u"uk")
        return QString::fromUtf8(common_text::kUkrainianName);
    // The fallback for every code not matched above, not just for "en". A language added to
    // supportedAppLocales() needs a branch of its own here, or the list would show it under the
    // English name.
    return QString::fromUtf8(common_text::kEnglishName);
}

// A column of controls that the tab may wrap as inert.
QWidget *makeColumn(QWidget *parent, QVBoxLayout **layout)
{
    // The box is returned for addInert(), while its layout comes back through `layout` so that the
    // caller can fill it. The box owns the layout. Zero margins and spacing keep wrapped controls
    // aligned with those placed straight in the tab's column.
    auto *box = new QWidget(parent);
    *layout = new QVBoxLayout(box);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(0);
    return box;
}

// Leaves the options unset, because their texts depend on the interface language; the tab's
// refresh() supplies them together with the value.
KavSettingsSelect *makeSelect(QWidget *parent, std::function<void(const QString &)> onChanged)
{
    auto *select = new KavSettingsSelect(parent);
    select->setOnChanged(std::move(onChanged));
    return select;
}

// The label starts blank for the same reason as the options of a select: refresh() sets it in the
// current language.
KavSettingsCheck *makeCheck(QWidget *parent, std::function<void(bool)> onChanged)
{
    auto *check = new KavSettingsCheck(QString(), parent);
    check->setOnChanged(std::move(onChanged));
    return check;
}

// The whole tab sits in one inert box, so inertPart() covers the field, the check and the hint
// alike.
class GeneralTab final : public KavSettingsFormTab {
public:
    explicit GeneralTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        QVBoxLayout *c = nullptr;
        QWidget *box = makeColumn(this, &c);
        resource_ = new KavSettingsTextInput(TM::kInputWide, box);
        // The patch names one field and leaves the rest unset, so copyWith() carries the other
        // settings over unchanged. The callbacks of the other tabs follow the same pattern.
        resource_->setOnChanged([this](const QString &text) { patch({.resource = text}); });
        resourceField_ = new KavSettingsField(QString(), resource_, box);
        c->addWidget(resourceField_);
        launch_ = makeCheck(box, [this](bool on) { patch({.launchAtLogin = on}); });
        c->addWidget(launch_);
        hint_ = makeKavSettingsHint(QString(), box);
        c->addWidget(hint_);
        addInert(box);
    }

private:
    void refresh() override
    {
        // A reference into the stored inputs, not a copy: it is good for the length of this
        // refresh and must not be kept, as the next setInputs() overwrites what it refers to.
        const KavSettingsValues &v = inputs().values;
        resourceField_->setLabel(T::kResourceField.in(language()));
        resource_->setValue(v.resource);
        launch_->setLabel(T::kLaunchCheck.in(language()));
        launch_->setValue(v.launchAtLogin);
        hint_->setText(T::kResourceHint.in(language()));
    }
    KavSettingsField *resourceField_;
    KavSettingsTextInput *resource_;
    KavSettingsCheck *launch_;
    QLabel *hint_;
};

// Mixes both kinds of control: the theme field goes in through addInert(), while the language
// field and its hint go straight into the column and stay live.
class AppearanceTab final : public KavSettingsFormTab {
public:
    explicit AppearanceTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        theme_ = makeSelect(this, [this](const QString &value) { patch({.themePref = value}); });
        themeField_ = new KavSettingsField(QString(), theme_, this);
        addInert(themeField_);
        languageSelect_ = makeSelect(this, [this](const QString &value) { patch({.languagePref = value}); });
        languageField_ = new KavSettingsField(QString(), languageSelect_, this);
        column()->addWidget(languageField_);
        hint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(hint_);
    }
    KavSettingsSelect *languageSelect() const { return languageSelect_; }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        const KavSettingsValues &v = inputs().values;
        themeField_->setLabel(T::kThemeField.in(l));
        // In each pair the first string is the value kept in the record and the second is the text
        // shown. The first must stay the same in every language, since it is what setValue() is
        // given and what the callback puts into the patch. The list is set again on each refresh
        // because its texts follow the interface language, and it is set before the value that
        // refers to it.
        theme_->setOptions({{QStringLiteral("light"), T::kLightTheme.in(l)},
                            {QStringLiteral("dark"), T::kDarkTheme.in(l)},
                            {QStringLiteral("system"), T::kMatchSystem.in(l)}});
        theme_->setValue(v.themePref);
        languageField_->setLabel(T::kLanguageField.in(l));
        // "system" leads the list and is the one entry whose text is translated. The supported
        // locales follow in their given order: a locale with the code "uk" becomes the value "uk"
        // shown under the Ukrainian name, whatever the interface language is.
        KavSettingsSelect::Options languages{{QStringLiteral("system"), T::kMatchSystem.in(l)}};
        for (const QLocale &locale : supportedAppLocales()) {
            const QString code = localeLanguageCode(locale);
            languages.append({code, languageName(code)});
        }
        languageSelect_->setOptions(languages);
        languageSelect_->setValue(v.languagePref);
        hint_->setText(T::kLanguageHint.in(l));
    }
    KavSettingsField *themeField_;
    KavSettingsSelect *theme_;
    KavSettingsField *languageField_;
    KavSettingsSelect *languageSelect_;
    QLabel *hint_;
};

// The style field with its hint is live and comes first; the desktop and sound checks share one
// inert box with their own hint below the gap.
class NotificationsTab final : public KavSettingsFormTab {
public:
    explicit NotificationsTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        style_ = makeSelect(this, [this](const QString &value) { patch({.notificationStyle = value}); });
        styleField_ = new KavSettingsField(QString(), style_, this);
        column()->addWidget(styleField_);
        styleHint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(styleHint_);
        column()->addSpacing(TM::kGap);
        QVBoxLayout *c = nullptr;
        QWidget *box = makeColumn(this, &c);
        desktop_ = makeCheck(box, [this](bool on) { patch({.desktopNotifs = on}); });
        c->addWidget(desktop_);
        sound_ = makeCheck(box, [this](bool on) { patch({.soundNotifs = on}); });
        c->addWidget(sound_);
        pushHint_ = makeKavSettingsHint(QString(), box);
        c->addWidget(pushHint_);
        addInert(box);
    }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        const KavSettingsValues &v = inputs().values;
        styleField_->setLabel(T::kStyleField.in(l));
        // The values "native" and "custom" are what the record holds in notificationStyle; the
        // texts beside them are for display and may change with the language.
        style_->setOptions(
            {{QStringLiteral("native"), T::kNativeStyle.in(l)}, {QStringLiteral("custom"), T::kCustomStyle.in(l)}});
        style_->setValue(v.notificationStyle);
        styleHint_->setText(T::kStyleHint.in(l));
        desktop_->setLabel(T::kDesktopCheck.in(l));
        desktop_->setValue(v.desktopNotifs);
        sound_->setLabel(T::kSoundCheck.in(l));
        sound_->setValue(v.soundNotifs);
        pushHint_->setText(T::kPushHint.in(l));
    }
    KavSettingsField *styleField_;
    KavSettingsSelect *style_;
    QLabel *styleHint_;
    KavSettingsCheck *desktop_;
    KavSettingsCheck *sound_;
    QLabel *pushHint_;
};

// Both controls and nothing else sit in the inert box, so the tab has no live part.
class MessagesTab final : public KavSettingsFormTab {
public:
    explicit MessagesTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        QVBoxLayout *c = nullptr;
        QWidget *box = makeColumn(this, &c);
        previews_ = makeCheck(box, [this](bool on) { patch({.previewLinks = on}); });
        c->addWidget(previews_);
        download_ = makeSelect(box, [this](const QString &value) { patch({.autoDownloadMedia = value}); });
        downloadField_ = new KavSettingsField(QString(), download_, box);
        c->addWidget(downloadField_);
        addInert(box);
    }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        const KavSettingsValues &v = inputs().values;
        previews_->setLabel(T::kPreviewsCheck.in(l));
        previews_->setValue(v.previewLinks);
        downloadField_->setLabel(T::kDownloadField.in(l));
        // "never", "wifi" and "always" are the stored values of autoDownloadMedia. Renaming one
        // here without changing the record's side would leave a stored setting with no matching
        // entry.
        download_->setOptions({{QStringLiteral("never"), T::kNever.in(l)},
                               {QStringLiteral("wifi"), T::kWifiOnly.in(l)},
                               {QStringLiteral("always"), T::kAlways.in(l)}});
        download_->setValue(v.autoDownloadMedia);
    }
    KavSettingsCheck *previews_;
    KavSettingsField *downloadField_;
    KavSettingsSelect *download_;
};

// Wholly inert, like the messages tab, yet its callbacks are wired to patch() in the same way as
// those of live controls. Moving a control out of the box would therefore need no new wiring.
class PrivacyTab final : public KavSettingsFormTab {
public:
    explicit PrivacyTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        QVBoxLayout *c = nullptr;
        QWidget *box = makeColumn(this, &c);
        lastSeen_ = makeSelect(box, [this](const QString &value) { patch({.lastSeen = value}); });
        lastSeenField_ = new KavSettingsField(QString(), lastSeen_, box);
        c->addWidget(lastSeenField_);
        receipts_ = makeCheck(box, [this](bool on) { patch({.readReceipts = on}); });
        c->addWidget(receipts_);
        addInert(box);
    }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        const KavSettingsValues &v = inputs().values;
        lastSeenField_->setLabel(T::kLastSeenField.in(l));
        lastSeen_->setOptions({{QStringLiteral("everyone"), T::kEveryone.in(l)},
                               {QStringLiteral("contacts"), T::kContactsOnly.in(l)},
                               {QStringLiteral("nobody"), T::kNobody.in(l)}});
        lastSeen_->setValue(v.lastSeen);
        receipts_->setLabel(T::kReceiptsCheck.in(l));
        receipts_->setValue(v.readReceipts);
    }
    KavSettingsField *lastSeenField_;
    KavSettingsSelect *lastSeen_;
    KavSettingsCheck *receipts_;
};

// Places its controls straight in the column and does not call addInert(), so inertPart() stays
// null here and callers have to allow for that.
class CallsTab final : public KavSettingsFormTab {
public:
    explicit CallsTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        who_ = makeSelect(this, [this](const QString &value) { patch({.callsWho = value}); });
        whoField_ = new KavSettingsField(QString(), who_, this);
        column()->addWidget(whoField_);
        // The host writes the call preferences when the record is committed.
        p2p_ = makeCheck(this, [this](bool on) { patch({.callsP2p = on}); });
        column()->addWidget(p2p_);
        lowData_ = makeCheck(this, [this](bool on) { patch({.callsLowData = on}); });
        column()->addWidget(lowData_);
        native_ = makeCheck(this, [this](bool on) { patch({.callsNative = on}); });
        column()->addWidget(native_);
        nativeHint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(nativeHint_);
        column()->addSpacing(TM::kGap);
        encryptionHint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(encryptionHint_);
    }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        const KavSettingsValues &v = inputs().values;
        whoField_->setLabel(T::kCallsField.in(l));
        // Shares the values "everyone", "contacts" and "nobody" with the last-seen select of the
        // privacy tab, but they go into callsWho, a separate field, and "contacts" has its own
        // wording here.
        who_->setOptions({{QStringLiteral("everyone"), T::kEveryone.in(l)},
                          {QStringLiteral("contacts"), T::kMyContacts.in(l)},
                          {QStringLiteral("nobody"), T::kNobody.in(l)}});
        who_->setValue(v.callsWho);
        p2p_->setLabel(T::kP2pCheck.in(l));
        p2p_->setValue(v.callsP2p);
        lowData_->setLabel(T::kLowDataCheck.in(l));
        lowData_->setValue(v.callsLowData);
        native_->setLabel(T::kNativeCheck.in(l));
        native_->setValue(v.callsNative);
        nativeHint_->setText(T::kNativeHint.in(l));
        encryptionHint_->setText(T::kCallsEncryptionHint.in(l));
    }
    KavSettingsField *whoField_;
    KavSettingsSelect *who_;
    KavSettingsCheck *p2p_;
    KavSettingsCheck *lowData_;
    KavSettingsCheck *native_;
    QLabel *nativeHint_;
    QLabel *encryptionHint_;
};

// Runs tasks instead of editing the record: no control here calls patch(). The state shown comes
// from two sources, the language in the inputs and the refusal in backupState, and a change in
// either one leads to refresh().
class EncryptionTab final : public KavSettingsFormTab {
public:
    EncryptionTab(KavEncryptionActions actions, QWidget *parent)
        : KavSettingsFormTab(parent), actions_(std::move(actions))
    {
        hint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(hint_);
        column()->addSpacing(TM::kEncryptionGap);
        // The buttons go onto a second line in a narrow window rather than past its edge.
        auto *row = new KavWrapLayout(TM::kButtonGap);
        // The tab is the parent of the buttons, as a Qt layout places widgets but does not own
        // them. The row itself gets its owner further down, when it is added to the column.
        recovery_ = new KavOptionsOutlineButton(QString(), this);
        link_ = new KavOptionsOutlineButton(QString(), this);
        restore_ = new KavOptionsOutlineButton(QString(), this);
        // Pairs each button with a pointer to the member of actions_ that it runs, so one loop can
        // wire all three. A further button needs an entry here and one in the text table of
        // refresh().
        const std::pair<KavOptionsOutlineButton *, KavEncryptionActions::Action KavEncryptionActions::*> buttons[] = {
            {recovery_, &KavEncryptionActions::manageRecovery},
            {link_, &KavEncryptionActions::linkDevice},
            {restore_, &KavEncryptionActions::restoreHistory}};
        for (const auto &[button, action] : buttons) {
            row->addWidget(button);
            // The member pointer is resolved at click time, and the flow gets the language in
            // force at that moment, not the one from when the tab was built. An action that is not
            // set makes the click do nothing.
            connect(button, &QAbstractButton::clicked, this, [this, action] {
                // A copy: the flow may outlive this tab.
                const KavEncryptionActions::Action run = actions_.*action;
                if (run)
                    run(this, language());
            });
        }
        column()->addLayout(row);
        // Said only while the server refuses the backups for good.
        backupRefused_ = makeKavSettingsHint(QString(), this);
        backupRefused_->setObjectName(QStringLiteral("backupRefused"));
        setKavLinkLabelColor(backupRefused_, &KavColors::danger);
        backupRefused_->hide();
        column()->addWidget(backupRefused_);
        // A refusal can begin or end while the inputs stay the same, so the notifier triggers a
        // refresh with the stored ones. Naming this tab as the context ends the connection when
        // the tab is destroyed. With no notifier the label stays hidden.
        if (actions_.backupState)
            connect(actions_.backupState, &E2eBackupStateNotifier::changed, this, [this] { refresh(); });
    }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        hint_->setText(linking_text::kEncryptionHint.in(l));
        // No notifier and a notifier without a refusal both come out as an empty optional, so the
        // code below has a single case to test.
        const std::optional<E2eBackupRefusal> refusal =
            actions_.backupState ? actions_.backupState->refusal() : std::nullopt;
        if (refusal) {
            // Whole megabytes, rounded up: a refusal is never of "0 MB".
            const qint64 megabytes = (refusal->bytes + 999999) / 1000000;
            backupRefused_->setText(T::kBackupRefused.in(l).arg(megabytes));
            backupRefused_->setAccessibleName(backupRefused_->text());
        }
        // Visibility alone marks the end of a refusal. The old text stays in the hidden label and
        // is replaced before the label is shown again.
        backupRefused_->setVisible(refusal.has_value());
        for (const auto &[button, text] : {std::pair{recovery_, T::kManageRecovery}, std::pair{link_, T::kLinkDevice},
                                           std::pair{restore_, T::kRestoreHistory}}) {
            // The accessible name is copied from the new text so that screen readers follow a
            // language change too. updateGeometry() then tells the layout that the button's width
            // may differ, which can move it to another line of the row.
            button->setText(text.in(l));
            button->setAccessibleName(button->text());
            button->updateGeometry();
        }
    }
    KavEncryptionActions actions_;
    QLabel *hint_;
    KavOptionsOutlineButton *recovery_;
    KavOptionsOutlineButton *link_;
    KavOptionsOutlineButton *restore_;
    QLabel *backupRefused_;
};

// One select and its hint, all of it inert.
class HistoryTab final : public KavSettingsFormTab {
public:
    explicit HistoryTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        QVBoxLayout *c = nullptr;
        QWidget *box = makeColumn(this, &c);
        days_ = makeSelect(box, [this](const QString &value) { patch({.historyDays = value}); });
        daysField_ = new KavSettingsField(QString(), days_, box);
        c->addWidget(daysField_);
        hint_ = makeKavSettingsHint(QString(), box);
        c->addWidget(hint_);
        addInert(box);
    }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        daysField_->setLabel(T::kHistoryField.in(l));
        // The record keeps the period as text: either "forever" or a number of days, so one year
        // is stored as "365". Code that needs a number has to handle "forever" before converting.
        days_->setOptions({{QStringLiteral("forever"), T::kForever.in(l)},
                           {QStringLiteral("365"), T::kOneYear.in(l)},
                           {QStringLiteral("90"), T::k90Days.in(l)},
                           {QStringLiteral("30"), T::k30Days.in(l)}});
        days_->setValue(inputs().values.historyDays);
        hint_->setText(T::kHistoryHint.in(l));
    }
    KavSettingsField *daysField_;
    KavSettingsSelect *days_;
    QLabel *hint_;
};

// The whole form is inert, but refresh() still works out which parts look enabled, from the
// connection mode and the proxy sign-in check. The server and proxy groups are filled through
// their content() layouts, and pairs of short fields share a row.
class ConnectionTab final : public KavSettingsFormTab {
public:
    explicit ConnectionTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        QVBoxLayout *c = nullptr;
        QWidget *box = makeColumn(this, &c);
        // One callback serves both radios: each reports its own value, "auto" or "manual", and
        // that string becomes connectionMode. The radios do not switch each other off; the mode
        // comes back through refresh(), which gives both the same group value.
        auto mode = [this](const QString &value) { patch({.connectionMode = value}); };
        auto_ = new KavSettingsRadio(QString(), QStringLiteral("auto"), box);
        auto_->setOnChanged(mode);
        manual_ = new KavSettingsRadio(QString(), QStringLiteral("manual"), box);
        manual_->setOnChanged(mode);
        c->addWidget(new KavSettingsRadioRow({auto_, manual_}, box));

        server_ = new KavSettingsGroupBox(QString(), false, box);
        host_ = input(TM::kInputNarrow, [this](const QString &t) { patch({.host = t}); });
        port_ = input(TM::kInputNarrow, [this](const QString &t) { patch({.port = t}); });
        hostField_ = new KavSettingsField(QString(), host_);
        portField_ = new KavSettingsField(QString(), port_);
        server_->content()->addWidget(new KavSettingsRow({hostField_, portField_}, server_));
        ws_ = input(TM::kInputWidest, [this](const QString &t) { patch({.wsUrl = t}); });
        wsField_ = new KavSettingsField(QString(), ws_, server_);
        server_->content()->addWidget(wsField_);
        c->addWidget(server_);

        proxy_ = new KavSettingsGroupBox(QString(), false, box);
        proxyType_ = makeSelect(proxy_, [this](const QString &value) { patch({.proxyType = value}); });
        proxyTypeField_ = new KavSettingsField(QString(), proxyType_, proxy_);
        proxy_->content()->addWidget(proxyTypeField_);
        proxyHost_ = input(TM::kInputNarrow, [this](const QString &t) { patch({.proxyHost = t}); });
        proxyPort_ = input(TM::kInputNarrow, [this](const QString &t) { patch({.proxyPort = t}); });
        proxyHostField_ = new KavSettingsField(QString(), proxyHost_);
        proxyPortField_ = new KavSettingsField(QString(), proxyPort_);
        proxy_->content()->addWidget(new KavSettingsRow({proxyHostField_, proxyPortField_}, proxy_));
        auth_ = makeCheck(proxy_, [this](bool on) { patch({.proxyAuth = on}); });
        proxy_->content()->addWidget(auth_);
        user_ = input(TM::kInputNarrow, [this](const QString &t) { patch({.proxyUser = t}); });
        pass_ = input(TM::kInputNarrow, [this](const QString &t) { patch({.proxyPass = t}); });
        // Concerns the display of the password alone; the callback still receives the text as
        // typed and puts it into the record.
        pass_->setObscure(true);
        userField_ = new KavSettingsField(QString(), user_);
        passField_ = new KavSettingsField(QString(), pass_);
        proxy_->content()->addWidget(new KavSettingsRow({userField_, passField_}, proxy_));
        c->addWidget(proxy_);

        // Uses patchWith() because restoring the defaults is an operation on the whole record and
        // not a patch of one named field.
        reset_ = new KavSettingsLink(
            QString(),
            [this] { patchWith([](const KavSettingsValues &values) { return values.restoreConnectionDefaults(); }); },
            box);
        c->addWidget(reset_);
        addInert(box);
    }

private:
    // The input is made without a parent and so has no owner yet. Each call is followed by placing
    // the result in a KavSettingsField; an input left out of one would be neither shown in the
    // form nor deleted with it.
    KavSettingsTextInput *input(int width, std::function<void(const QString &)> onChanged)
    {
        auto *field = new KavSettingsTextInput(width);
        field->setOnChanged(std::move(onChanged));
        return field;
    }

    void refresh() override
    {
        const UiLanguage l = language();
        const KavSettingsValues &v = inputs().values;
        const bool manual = v.manualConnection();
        auto_->setLabel(T::kAutoRadio.in(l));
        manual_->setLabel(T::kManualRadio.in(l));
        auto_->setGroupValue(v.connectionMode);
        manual_->setGroupValue(v.connectionMode);
        server_->setTitle(T::kServerGroup.in(l));
        server_->setEnabledFlag(manual);
        proxy_->setTitle(T::kProxyGroup.in(l));
        proxy_->setEnabledFlag(manual);
        // The server and the proxy share the host and port texts, as the group titles already tell
        // them apart.
        const std::pair<KavSettingsField *, UiText> labels[] = {
            {hostField_, T::kHostField},           {portField_, T::kPortField},      {wsField_, T::kWsField},
            {proxyTypeField_, T::kProxyTypeField}, {proxyHostField_, T::kHostField}, {proxyPortField_, T::kPortField},
            {userField_, T::kUserField},           {passField_, T::kPasswordField}};
        for (const auto &[field, text] : labels)
            field->setLabel(text.in(l));
        // From here on the name `inputs` means this table and hides the inputs() method, so the
        // record has to be fetched into `v` earlier. The third column holds the enabling rule: the
        // fields follow the manual mode, and user and password also need the sign-in check. In
        // manual mode with proxyAuth off, the proxy host can be edited while the user name cannot.
        // The proxy type plays no part in the rule.
        const std::tuple<KavSettingsTextInput *, QString, bool> inputs[] = {
            {host_, v.host, manual},
            {port_, v.port, manual},
            {ws_, v.wsUrl, manual},
            {proxyHost_, v.proxyHost, manual},
            {proxyPort_, v.proxyPort, manual},
            {user_, v.proxyUser, manual && v.proxyAuth},
            {pass_, v.proxyPass, manual && v.proxyAuth}};
        for (const auto &[input, value, enabled] : inputs) {
            input->setValue(value);
            input->setEnabledFlag(enabled);
        }
        proxyType_->setOptions({{QStringLiteral("none"), T::kNoProxy.in(l)},
                                {QStringLiteral("http"), QStringLiteral("HTTP")},
                                {QStringLiteral("socks5"), QStringLiteral("SOCKS5")}});
        proxyType_->setValue(v.proxyType);
        // The type and the sign-in check depend on the manual mode alone. Tying the check to
        // proxyAuth as well would leave no way to turn it on again.
        proxyType_->setEnabledFlag(manual);
        auth_->setLabel(T::kAuthCheck.in(l));
        auth_->setValue(v.proxyAuth);
        auth_->setEnabledFlag(manual);
        reset_->setLabel(T::kRestoreDefaults.in(l));
    }

    KavSettingsRadio *auto_;
    KavSettingsRadio *manual_;
    KavSettingsGroupBox *server_;
    KavSettingsTextInput *host_, *port_, *ws_;
    KavSettingsField *hostField_, *portField_, *wsField_;
    KavSettingsGroupBox *proxy_;
    KavSettingsSelect *proxyType_;
    KavSettingsField *proxyTypeField_;
    KavSettingsTextInput *proxyHost_, *proxyPort_, *user_, *pass_;
    KavSettingsField *proxyHostField_, *proxyPortField_, *userField_, *passField_;
    KavSettingsCheck *auth_;
    KavSettingsLink *reset_;
};

// The update check is inert, the version is for display, and the feedback part is live. That part
// has a container of its own so that one setVisible() call shows or hides the link, the guide and
// the target line together.
class UpdatesTab final : public KavSettingsFormTab {
public:
    UpdatesTab(std::function<QString()> version, QWidget *parent)
        : KavSettingsFormTab(parent), version_(std::move(version))
    {
        check_ = makeCheck(this, [this](bool on) { patch({.checkUpdates = on}); });
        // A single control can be wrapped directly, with no makeColumn() box around it.
        addInert(check_);
        hint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(hint_);
        versionInput_ = new KavSettingsTextInput(TM::kInputWide, this);
        // Disabled and given no callback, since the version is not part of the record; refresh()
        // is what fills it.
        versionInput_->setEnabledFlag(false);
        versionField_ = new KavSettingsField(QString(), versionInput_, this);
        column()->addWidget(versionField_);
        feedback_ = new QWidget(this);
        auto *f = new QVBoxLayout(feedback_);
        f->setContentsMargins(0, 0, 0, 0);
        f->setSpacing(0);
        link_ = new KavSettingsLink(
            QString(),
            [this] {
                // Copied before the call, as in patchWith(): opening the chat may lead the host to
                // hand over new inputs, which would replace the function while it runs. It is read
                // at click time, so the latest inputs count.
                const std::function<void()> open = inputs().onFeedback;
                if (open)
                    open();
            },
            feedback_);
        f->addWidget(link_);
        f->addSpacing(TM::kButtonGap);
        guide_ = new KavFeedbackGuide(feedback_);
        guide_->setMaximumWidth(KavSettingsControlMetrics::kHintMaxWidth);
        f->addWidget(guide_);
        target_ = makeKavSettingsHint(QString(), feedback_);
        f->addWidget(target_);
        column()->addWidget(feedback_);
    }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        check_->setLabel(T::kUpdatesCheck.in(l));
        check_->setValue(inputs().values.checkUpdates);
        hint_->setText(T::kUpdatesHint.in(l));
        versionField_->setLabel(T::kVersionField.in(l));
        // The version is asked for on every refresh, so one that becomes known late appears with
        // the next inputs. A result of "1.2" is shown as "v1.2"; an empty result, or no function
        // at all, is shown as "v…".
        const QString version = version_ ? version_() : QString();
        versionInput_->setValue(QStringLiteral("v") + (version.isEmpty() ? QStringLiteral("…") : version));
        // The support account itself is not offered a chat with itself.
        const bool feedback = inputs().accountLocalPart.toLower() != QLatin1String("feedback");
        // The comparison above lowers the case first, so "Feedback" hides this part just as
        // "feedback" does. Texts below are set even while it is hidden, which keeps them right if
        // another account's inputs follow.
        feedback_->setVisible(feedback);
        link_->setLabel(T::kFeedbackLink.in(l));
        guide_->setGuide(T::kGuideSteps.in(l), T::kGuideNote.in(l));
        // The domain is that of the signed-in account, so the target named here changes with the
        // account. The final dot closes the sentence and is not part of the domain.
        target_->setText(T::kFeedbackTarget.in(l) + QStringLiteral("feedback@") + inputs().accountDomain +
                         QLatin1Char('.'));
    }
    std::function<QString()> version_;
    KavSettingsCheck *check_;
    QLabel *hint_;
    KavSettingsField *versionField_;
    KavSettingsTextInput *versionInput_;
    QWidget *feedback_;
    KavSettingsLink *link_;
    KavFeedbackGuide *guide_;
    QLabel *target_;
};

// The demo check goes through the record, while the window reset calls the host directly on click
// and does not wait for OK. Nothing is wrapped with addInert(), so inertPart() is null here too.
class AdvancedTab final : public KavSettingsFormTab {
public:
    explicit AdvancedTab(QWidget *parent) : KavSettingsFormTab(parent)
    {
        demo_ = makeCheck(this, [this](bool on) { patch({.showDemoChrome = on}); });
        column()->addWidget(demo_);
        demoHint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(demoHint_);
        reset_ = new KavSettingsLink(
            QString(),
            [this] {
                // Copied for the same reason as the feedback callback: the host may replace the
                // inputs during the call. With no callback set, the click does nothing.
                const std::function<void()> reset = inputs().onResetWindowGeometry;
                if (reset)
                    reset();
            },
            this);
        column()->addWidget(reset_);
        resetHint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(resetHint_);
        debug_ = makeCheck(this, [](bool) {});
        // This check and the next are disabled one by one instead of being wrapped. Their
        // callbacks are empty and refresh() sets just their labels, as neither stands for a field
        // of the record.
        debug_->setEnabledFlag(false);
        column()->addWidget(debug_);
        trace_ = makeCheck(this, [](bool) {});
        trace_->setEnabledFlag(false);
        column()->addWidget(trace_);
        developerHint_ = makeKavSettingsHint(QString(), this);
        column()->addWidget(developerHint_);
    }

private:
    void refresh() override
    {
        const UiLanguage l = language();
        demo_->setLabel(T::kDemoCheck.in(l));
        demo_->setValue(inputs().values.showDemoChrome);
        demoHint_->setText(T::kDemoHint.in(l));
        reset_->setLabel(T::kResetLink.in(l));
        resetHint_->setText(T::kResetHint.in(l));
        debug_->setLabel(T::kDebugCheck.in(l));
        trace_->setLabel(T::kTraceCheck.in(l));
        developerHint_->setText(T::kDeveloperHint.in(l));
    }
    KavSettingsCheck *demo_;
    QLabel *demoHint_;
    KavSettingsLink *reset_;
    QLabel *resetHint_;
    KavSettingsCheck *debug_;
    KavSettingsCheck *trace_;
    QLabel *developerHint_;
};

} // namespace

// The parent given here owns the view, so the caller must not delete it separately while that
// parent lives. The result is the KavSettingsTabView side of an object that is also a QWidget; use
// widget() to get the widget instead of casting the pointer. Just two tabs take something from
// `parts`: the encryption actions and the version function.
KavSettingsTabView *makeKavSettingsTab(KavSettingsTab tab, const KavSettingsParts &parts, QWidget *parent)
{
    switch (tab) {
    case KavSettingsTab::general:
        return new GeneralTab(parent);
    case KavSettingsTab::appearance:
        return new AppearanceTab(parent);
    case KavSettingsTab::notifications:
        return new NotificationsTab(parent);
    case KavSettingsTab::messages:
        return new MessagesTab(parent);
    case KavSettingsTab::privacy:
        return new PrivacyTab(parent);
    case KavSettingsTab::calls:
        return new CallsTab(parent);
    case KavSettingsTab::encryption:
        return new EncryptionTab(parts.encryption, parent);
    case KavSettingsTab::history:
        return new HistoryTab(parent);
    case KavSettingsTab::connection:
        return new ConnectionTab(parent);
    case KavSettingsTab::updates:
        return new UpdatesTab(parts.version, parent);
    case KavSettingsTab::advanced:
        return new AdvancedTab(parent);
    // Callers must check for null, which is the answer for the account tab. Because of this
    // default the compiler does not warn about an unhandled enumerator, so a tab newly added to
    // KavSettingsTab ends up here until it gets a case above.
    default:
        return nullptr;
    }
}

} // namespace varnel::ui
