#pragma once
// Checking a peer's end-to-end identity: the safety-number panel, the key-change banner, and the
// slot above the message list that shows the banner while the peer's key changed.
//
// - The panel asks for the number once, when it is made, and shows "…" until an answer with a
//   number arrives (and for good when there is none). The number shows as lines of four groups.
//   "Verify E2E key" stays disabled while no number is shown: verifying a key the user could not
//   compare would only hide the warning. Once pressed it marks the peer verified and closes the
//   panel. An answer that comes after the panel is gone is dropped.
// - The banner is stateless: its button and its close glyph both lead to the panel, so a changed
//   key cannot be waved away without looking at it.
// - The slot asks whether the peer's key changed each time the conversation changes and after
//   the panel closes; only the answer to the newest question lands. It stays empty while search
//   is open, with no conversation, in the self chat, and until the answer is true.
//
// Peer labels are plain text. The views own no account state: they take the encryption layer's
// seam (SafetyNumberSource) and plain values. GUI thread only.

#include "sorvo/async/guard.h"
#include "varnel/core/account/safety_numbers.h"
#include "varnel/ui/controls/ui_language.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

class KavElidedLabel;
class KavGlyphButton;
class KavOverlay;
class KavPlainTextBlock;
class KavRoute;
class KavSheetTextButton;

// The number split at blanks, four groups to a line joined by blanks, lines joined by line feeds.
QString safetyNumberLines(const QString &number);

struct KavSafetyNumberInputs {
    // The conversation's bare JID.
    QString peerJid;
    std::shared_ptr<SafetyNumberSource> source;
    UiLanguage language = UiLanguage::English;
};

class KavSafetyNumberPanel final : public QWidget {
    Q_OBJECT
public:
    // `onClose`: the close glyph, and the end of a verification.
    KavSafetyNumberPanel(KavSafetyNumberInputs inputs, std::function<void()> onClose, QWidget *parent = nullptr);
    ~KavSafetyNumberPanel() override;

    // The card's own width (the panel stretches where a layout places it).
    QSize sizeHint() const override;

    bool isLoading() const { return loading_; }
    const std::optional<QString> &number() const { return number_; }
    // What the number box shows.
    QString shownText() const;
    // The explanation under the number.
    QString explanationText() const;
    KavSheetTextButton *verifyButton() const { return verify_; }
    KavGlyphButton *closeButton() const { return close_; }

    // "Verify E2E key"; does nothing while the button is disabled.
    void verify();

signals:
    // The peer was marked verified (just before onClose).
    void verified();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> load();
    QCoro::Task<> runVerify();
    void refresh();

    sorvo::LifetimeToken lifetime_;
    KavSafetyNumberInputs inputs_;
    std::function<void()> onClose_;
    std::optional<QString> number_;
    bool loading_ = true;
    bool verifying_ = false;
    KavPlainTextBlock *numberText_;
    KavPlainTextBlock *explanation_ = nullptr;
    KavSheetTextButton *verify_;
    KavGlyphButton *close_;
};

class KavKeyChangeBanner final : public QWidget {
    Q_OBJECT
public:
    KavKeyChangeBanner(QString peerLabel, std::function<void()> onVerify, std::function<void()> onDismiss,
                       UiLanguage language = UiLanguage::English, QWidget *parent = nullptr);

    void setPeerLabel(const QString &peerLabel);
    void setLanguage(UiLanguage language);
    // "Verify E2E key · " and the label.
    QString text() const;
    KavSheetTextButton *verifyButton() const { return verify_; }
    KavGlyphButton *dismissButton() const { return dismiss_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    UiLanguage language_;
    QString peerLabel_;
    KavElidedLabel *label_;
    KavSheetTextButton *verify_;
    KavGlyphButton *dismiss_;
};

class KavKeyChangeSlot final : public QWidget {
    Q_OBJECT
public:
    KavKeyChangeSlot(std::shared_ptr<SafetyNumberSource> source, UiLanguage language = UiLanguage::English,
                     QWidget *parent = nullptr);
    ~KavKeyChangeSlot() override;

    // The open conversation (none when nothing is open), its display label, and whether it is
    // the self chat. A new JID asks again.
    void setConversation(const std::optional<QString> &jid, const QString &label, bool isSelf);
    void setSearchOpen(bool open);
    // The banner's texts and those of the panel it opens from now on.
    void setLanguage(UiLanguage language);
    // Asks again for the open conversation (after the panel closed, say).
    void recheck();
    // What the banner's button and close glyph do; by default the panel opens over this window
    // and the slot asks again once it closes.
    void setOnOpenVerify(std::function<void()> onOpenVerify) { onOpenVerify_ = std::move(onOpenVerify); }
    // What the banner's button and close glyph do, for whoever else opens the panel for the open
    // conversation (the chat header's verify), so that the slot asks again once it closes.
    void openVerify();

    bool showsBanner() const;
    KavKeyChangeBanner *banner() const { return banner_; }

private:
    bool eligible() const;
    QCoro::Task<> ask(QString jid, quint64 generation);
    QCoro::Task<> runPanel(QString jid);
    void sync();

    sorvo::LifetimeToken lifetime_;
    std::shared_ptr<SafetyNumberSource> source_;
    UiLanguage language_;
    std::optional<QString> jid_;
    bool isSelf_ = false;
    bool searchOpen_ = false;
    bool changed_ = false;
    quint64 generation_ = 0;
    std::function<void()> onOpenVerify_;
    KavKeyChangeBanner *banner_;
};

// Opens the panel for `inputs.peerJid` over the window (a press outside or Escape closes it) and
// completes when it closes: true when the peer was verified. At once (false) without an overlay.
QCoro::Task<bool> runKavSafetyNumber(QPointer<KavOverlay> overlay, KavSafetyNumberInputs inputs);
// The route behind it, for callers that hold on to it; the overlay owns the panel.
KavRoute *openKavSafetyNumber(KavOverlay *overlay, KavSafetyNumberPanel **panel, KavSafetyNumberInputs inputs);

} // namespace varnel::ui
