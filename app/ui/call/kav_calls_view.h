#pragma once
// The calls view of the signed-in window: the recent-calls list in the roster column and the
// selected call's detail in the main pane, both following the call controller's log. The
// selection lives here; Call back places a call to the entry's peer through the given action,
// Message hands the peer's JID to the shell and clears the selection.

#include "varnel/calls/call_state.h"
#include "varnel/ui/shell/shell_calls_view.h"

#include <QObject>

#include <functional>
#include <optional>

namespace varnel::calls {
class CallCubit;
}

namespace varnel::ui {

class KavCallDetail;
class KavCallsList;

class KavCallsView final : public QObject, public ShellCallsView {
    Q_OBJECT
public:
    // `cubit` outlives the view; `callBack` places a call to a peer (none: no Call back button).
    KavCallsView(calls::CallCubit &cubit, std::function<void(const calls::CallPeer &)> callBack, QWidget *parent);

    QWidget *list() const override;
    QWidget *detail() const override;
    bool hasSelection() const override;
    void clearSelection() override;
    void setLanguage(UiLanguage language) override;
    void setNarrow(bool narrow) override;
    void setOnChanged(std::function<void()> onChanged) override { onChanged_ = std::move(onChanged); }
    void setOnMessage(std::function<void(const QString &jid)> onMessage) override { onMessage_ = std::move(onMessage); }

    void select(const QString &id);
    const std::optional<QString> &selectedId() const { return selected_; }
    KavCallsList *callsList() const { return list_; }
    KavCallDetail *callDetail() const { return detail_; }

private:
    void refresh();

    calls::CallCubit &cubit_;
    std::function<void(const calls::CallPeer &)> callBack_;
    std::function<void()> onChanged_;
    std::function<void(const QString &jid)> onMessage_;
    std::optional<QString> selected_;
    KavCallsList *list_;
    KavCallDetail *detail_;
};

} // namespace varnel::ui
