#pragma once
// KavCallsList: the recent calls of the call controller's log, newest first, in the roster
// column of the calls view; and KavCallDetail: the selected call in the main pane, with "Call
// back" and "Message".
//
// The list follows the log as it grows; a row shows the outcome's glyph in its colour, the
// peer's name (bold for a failed call or the selected row), the time and the outcome with the
// duration, and a red "1" over a missed call. A press on a row selects it. Peer names are plain
// text. GUI thread only.

#include "varnel/calls/call_state.h"
#include "varnel/ui/controls/ui_language.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

namespace varnel::ui {

class KavComposerIconButton;

class KavCallsList final : public QScrollArea {
    Q_OBJECT
public:
    explicit KavCallsList(QWidget *parent = nullptr);

    void setEntries(const QList<calls::CallLogEntry> &entries);
    const QList<calls::CallLogEntry> &entries() const { return entries_; }
    void setSelectedId(const std::optional<QString> &id);
    const std::optional<QString> &selectedId() const { return selected_; }
    void setLanguage(UiLanguage language);
    UiLanguage language() const { return language_; }
    void setOnSelect(std::function<void(const QString &id)> onSelect) { onSelect_ = std::move(onSelect); }

    // Row `index` in the canvas's coordinates (for tests and the pointer).
    QRect rowRect(int index) const;
    // The missed badge of row `index`, or an empty rectangle for a row without one.
    QRect badgeRect(int index) const;
    int hoveredRow() const { return hovered_; }
    QWidget *canvas() const { return widget(); }

private:
    friend class CallsListCanvas;
    int rowAt(const QPoint &pos) const;
    void setHovered(int row);
    void select(int row);
    int rowHeight() const;
    void relayout();

    QList<calls::CallLogEntry> entries_;
    std::optional<QString> selected_;
    UiLanguage language_ = UiLanguage::English;
    std::function<void(const QString &id)> onSelect_;
    int hovered_ = -1;
};

// One call, or the hint when there is none.
class KavCallDetail final : public QWidget {
    Q_OBJECT
public:
    explicit KavCallDetail(QWidget *parent = nullptr);

    // Call back and Message show only for an entry, and only when their action is given.
    void setEntry(const std::optional<calls::CallLogEntry> &entry, std::function<void()> onCallBack,
                  std::function<void()> onMessage);
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    void setLanguage(UiLanguage language);
    // Below 1024 px of window the header offers a close button.
    void setNarrow(bool narrow);

    const std::optional<calls::CallLogEntry> &entry() const { return entry_; }
    QAbstractButton *callBackButton() const { return callBack_; }
    QAbstractButton *messageButton() const { return message_; }
    KavComposerIconButton *closeButton() const { return close_; }
    QString statusLine() const;
    QString hintText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    std::optional<calls::CallLogEntry> entry_;
    std::function<void()> onCallBack_;
    std::function<void()> onMessage_;
    std::function<void()> onClose_;
    UiLanguage language_ = UiLanguage::English;
    bool narrow_ = false;
    KavComposerIconButton *close_;
    QAbstractButton *callBack_;
    QAbstractButton *message_;
};

} // namespace varnel::ui
