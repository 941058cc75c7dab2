#pragma once
// The full-window screen of an account whose message store cannot be opened: what is wrong (the
// file is damaged, may not be read, or may not be written), the file's path in a read-only field
// that can be selected and copied, the system's own words, and the ways out the program has:
// sign out (the main button), erase everything after the wipe's confirmation, or quit. The
// program never repairs, moves or replaces the file itself.
//
// A view: the root hands it the failure and the callbacks. Its look is the sign-in card's, on
// the desktop background; every control is reachable by Tab and named for assistive technology.

#include "varnel/store/store_exception.h"
#include "varnel/ui/controls/ui_language.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace varnel::ui {

class KavLoginNoticeBox;
class KavLoginSubmitButton;
class KavLoginTextLink;
class KavLoginWordmark;
class KavToneLabel;
class VarnelLogo;

struct StoreErrorScreenActions {
    std::function<void()> onSignOut;
    // Gets the screen, the context the confirmation opens over.
    std::function<void(QWidget *screen)> onWipe;
    std::function<void()> onQuit;
};

class StoreErrorScreen final : public QWidget {
    Q_OBJECT
public:
    explicit StoreErrorScreen(StoreErrorScreenActions actions, QWidget *parent = nullptr);

    void setFailure(StoreOpenProblem problem, const QString &path, const QString &detail);
    void setLanguage(UiLanguage language);

    QLabel *headingLabel() const;
    // The explanation of what is wrong.
    QString explanation() const;
    QLineEdit *pathField() const { return path_; }
    QLabel *detailLabel() const;
    QAbstractButton *signOutButton() const;
    QAbstractButton *wipeButton() const;
    QAbstractButton *quitButton() const;
    QWidget *card() const { return card_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void placeCard();

    StoreErrorScreenActions actions_;
    UiLanguage language_ = UiLanguage::English;
    StoreOpenProblem problem_ = StoreOpenProblem::Other;
    QString detail_;
    QWidget *card_;
    QVBoxLayout *column_;
    VarnelLogo *logo_;
    KavLoginWordmark *wordmark_;
    KavToneLabel *heading_;
    KavLoginNoticeBox *explanation_;
    KavToneLabel *fileLabel_;
    QLineEdit *path_;
    KavToneLabel *detailLabel_;
    KavToneLabel *kept_;
    KavLoginSubmitButton *signOut_;
    KavLoginTextLink *wipe_;
    KavLoginTextLink *quit_;
};

} // namespace varnel::ui
