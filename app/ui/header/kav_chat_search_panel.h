#pragma once
// The floating search box over the open conversation: it searches the chat's stored messages as
// the user types, lists up to 40 hits newest first with a highlighted snippet around the match,
// and hands a picked hit to the pane, which scrolls the list to it.
//
// Typing restarts a 140 ms wait on the injectable clock; only then does a search start, so a
// burst of keys searches once. A search already running is not cancelled: its answer is applied
// only while the panel lives, still shows the same chat, the field still reads the query it
// asked for, and no newer search has answered first. So the last query typed always wins and a
// slow old answer never replaces a newer one.
//
// After a pick the list folds away; a press in the field (or focusField) shows the same hits
// again, and the arrows beside the field step to the next older or newer hit. In the field,
// Up and Down move through the list and Enter opens the chosen hit (the newest by default).
// Escape belongs to the shell's closer chain, which the pane joins; without one the field closes
// the panel itself.
//
// GUI thread only. Hit texts are peer text, painted as plain text with QTextLayout formats.

#include "varnel/store/chat_message.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/header/chat_search.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QTextLayout;

namespace varnel::ui {

class KavBusySpinner;
class KavComposerIconButton;

struct KavChatSearchPanelInputs {
    // The open conversation's bare JID; never empty while the panel shows.
    QString chatJid;
    // Its label ("Saved messages", localised, in the self chat).
    QString peerLabel;
    bool isGroupChat = false;
    // The store's search of one chat: at most 40 messages, newest first.
    std::function<QCoro::Task<QList<ChatMessage>>(QString chatJid, QString query)> search;
    std::function<void()> onClose;
    std::function<void(const ChatMessage &)> onPick;
    // The day a hit was sent ("Today", a date); none: the locale's short date.
    std::function<QString(qint64 ms)> dayLabel;
    UiLanguage language = UiLanguage::English;
    sorvo::Clock *clock = &sorvo::Clock::system();
};

// The hits as painted tiles: sender and time, then up to two lines of the snippet.
class KavSearchHitList final : public QWidget {
    Q_OBJECT
public:
    struct Presentation {
        QString peerLabel;
        bool isGroupChat = false;
        QString youLabel;
        std::function<QString(qint64)> dayLabel;
    };

    explicit KavSearchHitList(QWidget *parent = nullptr);
    ~KavSearchHitList() override;

    void setHits(const QList<ChatMessage> &hits, const QString &query, Presentation presentation);
    int count() const { return int(tiles_.size()); }
    // The row the keyboard stands on, or -1.
    void setCurrent(int index);
    int current() const { return current_; }
    QRect tileRect(int index) const;
    // What a tile shows, for the code that tests it.
    QString senderOf(int index) const;
    QString timeOf(int index) const;
    QString bodyOf(int index) const;
    // The highlighted range of a tile's body as laid out, or {-1, -1} without a snippet.
    std::pair<int, int> highlightOf(int index) const;
    int bodyLineCount(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void picked(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Tile;
    void layoutTiles(int width) const;
    int indexAt(QPoint pos) const;

    std::vector<std::unique_ptr<Tile>> tiles_;
    mutable int laidOutWidth_ = -1;
    mutable std::pair<QRgb, QRgb> laidOutLook_{};
    int current_ = -1;
    int hover_ = -1;
    int pressed_ = -1;
};

class KavChatSearchPanel final : public QWidget {
    Q_OBJECT
public:
    explicit KavChatSearchPanel(KavChatSearchPanelInputs inputs, QWidget *parent = nullptr);
    ~KavChatSearchPanel() override;

    // Focuses the field with its whole text selected, and shows the hits again after a pick.
    void focusField();
    // The interface language changed while the panel shows: its texts, and the hits' senders
    // and days (the peer's label is localised too, in the self chat).
    void setLanguage(UiLanguage language, QString peerLabel, std::function<QString(qint64 ms)> dayLabel);

    const QString &chatJid() const { return inputs_.chatJid; }
    QLineEdit *field() const { return field_; }
    const QList<ChatMessage> &hits() const { return hits_; }
    const QString &hitsQuery() const { return hitsQuery_; }
    bool isCollapsed() const { return collapsed_; }
    bool isSearching() const { return searching_; }
    // The hit last opened (by a pick or the arrows), or -1.
    int openedHit() const { return opened_; }
    enum class Region { None, Spinner, Empty, Hits };
    Region region() const;
    KavSearchHitList *hitList() const { return list_; }
    KavComposerIconButton *olderButton() const { return older_; }
    KavComposerIconButton *newerButton() const { return newer_; }
    KavComposerIconButton *closeButton() const { return close_; }
    QString counterText() const;

    // Opens the hit at `index`: the list folds, the field lets go of the focus, and the pane is
    // told. Out of range: nothing.
    void pick(int index);
    // The arrows beside the field: the next older or newer hit than the one opened last.
    void openOlder();
    void openNewer();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onQuery(const QString &text);
    QCoro::Task<> run(QString text);
    bool handleKey(QKeyEvent *event);
    void refresh();
    void applyTexts();
    void showHits();
    void applyPalette();
    void place();
    QRect card() const;
    int regionHeight(int width) const;

    KavChatSearchPanelInputs inputs_;
    std::unique_ptr<sorvo::Timer> debounce_;
    QList<ChatMessage> hits_;
    QString hitsQuery_;
    bool collapsed_ = false;
    bool searching_ = false;
    int opened_ = -1;
    // Every search started takes the next number; an answer older than one applied is dropped.
    quint64 generation_ = 0;
    quint64 applied_ = 0;

    QLineEdit *field_ = nullptr;
    QLabel *counter_ = nullptr;
    KavComposerIconButton *older_ = nullptr;
    KavComposerIconButton *newer_ = nullptr;
    KavComposerIconButton *close_ = nullptr;
    QWidget *spinnerRow_ = nullptr;
    KavBusySpinner *spinner_ = nullptr;
    QLabel *empty_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    KavSearchHitList *list_ = nullptr;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
