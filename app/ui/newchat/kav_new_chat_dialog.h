#pragma once
// The new-chat dialog: the user types an address, or searches the server's user directory and
// picks a hit. It answers the typed text (trimmed) or the picked bare JID; cancelling answers
// nothing.
//
// - Every edit restarts a 250 ms timer on the given clock; when it fires the trimmed text is the
//   query. Fewer than two characters empty the hits and send nothing; otherwise the query goes to
//   the search callback. Searches may overlap: each carries a generation number, and only the
//   answer to the newest one lands. An answer that comes after the dialog is gone is dropped.
// - The progress bar shows while a query runs, but not again for a query equal to the last one
//   sent. "No matching users" shows when nothing runs, nothing was found and the last query sent
//   had two characters or more.
// - Enter and "Start" answer the trimmed text, also when it is empty (the caller then does
//   nothing). A text that cannot become an address (JabberID, with the account's domain after a
//   bare name, as starting the chat will add it) keeps the dialog open with an error line.
//
// The dialog takes plain values and callbacks and owns no account state. Peer names are drawn as
// plain text. GUI thread only.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "varnel/core/chat/chat_events.h"
#include "varnel/service/connection/iq_requests.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_dialog_frame.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace varnel::ui {

class KavIndeterminateBar;
class KavLoginTextInput;
class KavOverlay;
class KavRoute;
class KavNewChatResultList;

// The search waits this long after the last keystroke, and never asks for fewer characters.
inline constexpr std::chrono::milliseconds kNewChatDebounce{250};
inline constexpr int kNewChatMinQuery = 2;

// The directory search: the service's searchUsers (an empty list on any failure).
using KavUserSearch = std::function<QCoro::Task<QList<SearchResult>>(QString query)>;

// Whether the typed text becomes an address once the chat starts: trimmed, cut before its first
// "/", and given "@" and `ownDomain` when it has no "@".
bool kavNewChatAddressValid(const QString &text, const QString &ownDomain);

class KavNewChatDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    KavNewChatDialog(KavUserSearch search, QString ownDomain, UiLanguage language = UiLanguage::English,
                     sorvo::Clock &clock = sorvo::Clock::system(), QWidget *parent = nullptr);
    ~KavNewChatDialog() override;

    QSize sizeHint() const override;

    QLineEdit *field() const;
    QPushButton *cancelButton() const { return cancel_; }
    QPushButton *startButton() const { return start_; }
    KavNewChatResultList *resultList() const { return list_; }

    bool isLoading() const { return loading_; }
    const QList<SearchResult> &results() const { return results_; }
    const QString &lastQuery() const { return lastQuery_; }
    bool showsNoMatches() const;
    bool showsInvalidAddress() const;
    bool showsProgress() const;

    // Enter and "Start".
    void submit();
    // A tap on the hit at `index`.
    void pick(int index);

signals:
    // The answer: the typed text or a picked bare JID.
    void answered(const QString &text);
    // "Cancel".
    void cancelled();

protected:
    bool event(QEvent *event) override;

private:
    void onEdited();
    void runQuery();
    QCoro::Task<> fetch(QString query, quint64 generation);
    void setLoading(bool loading);
    void refresh();
    void fitHeight();
    int fittedHeight(int width) const;

    sorvo::LifetimeToken lifetime_;
    KavUserSearch search_;
    QString ownDomain_;
    UiLanguage language_;
    std::unique_ptr<sorvo::Timer> debounce_;
    QList<SearchResult> results_;
    QString lastQuery_;
    quint64 generation_ = 0;
    bool loading_ = false;
    bool invalid_ = false;
    KavLoginTextInput *input_;
    QWidget *progress_;
    KavIndeterminateBar *bar_;
    QScrollArea *scroll_;
    KavNewChatResultList *list_;
    QLabel *noMatches_;
    QLabel *invalidLine_;
    QPushButton *cancel_;
    QPushButton *start_;
};

// The painted hits: a round initial and the display label per row; a click picks the row.
class KavNewChatResultList final : public QWidget {
    Q_OBJECT
public:
    explicit KavNewChatResultList(QWidget *parent = nullptr);
    void setResults(QList<SearchResult> results);
    int count() const { return int(rows_.size()); }
    // The label a row shows and its avatar letter ("?" for an empty label).
    QString labelAt(int index) const;
    QString initialAt(int index) const;
    QRect rowRect(int index) const;
    int contentHeight() const;
    QSize sizeHint() const override;

signals:
    void picked(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int rowAt(const QPoint &pos) const;

    QList<SearchResult> rows_;
    int hovered_ = -1;
};

// Opens the dialog on the overlay (a press outside cancels it); the overlay takes ownership. The
// route completes with the answer as a QString, or with no value when cancelled.
KavRoute *openKavNewChatDialog(KavOverlay *overlay, KavNewChatDialog *dialog);

// What starting a new chat needs from the account; the callbacks may outlive it (they then do
// nothing).
struct KavNewChatStart {
    KavUserSearch search;
    QString ownDomain;
    UiLanguage language = UiLanguage::English;
    // The chat holder's dispatch: a non-empty answer becomes CreateChat, which completes a bare
    // name with the domain, creates the conversation, asks for presence and opens it.
    std::function<void(ChatEvent)> dispatch;
    sorvo::Clock *clock = nullptr;
};

// Shows the dialog on `overlay` and completes with its answer, or nothing when it was cancelled.
QCoro::Task<std::optional<QString>> showKavNewChatDialog(QPointer<KavOverlay> overlay, KavNewChatStart start);
// The roster's new-chat action: the dialog, then CreateChat with a non-empty answer.
QCoro::Task<> runKavNewChat(QPointer<KavOverlay> overlay, KavNewChatStart start);

} // namespace varnel::ui
