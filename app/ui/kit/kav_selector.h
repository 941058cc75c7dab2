#pragma once
// Widgets follow a state through selectors: a widget names the small part of the state it shows
// (a function of the state), and is called only when that part changes, by the equality it
// gives. The widget stays; it updates what it shows.
//
//     source.select(label, [](const ChatState &s) { return s.activeChatJid; },
//                   [label](const QString &jid) { label->setText(jid); });
//
// The callback runs once at once with the current value, then after every publish that changes
// the selected value. A subscription ends with its context object (usually the widget itself),
// or earlier through the returned connection. GUI thread only; a callback may publish again or
// subscribe others, which see the newest state.

#include <QObject>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace varnel::ui {

class KavStateSourceBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // How many states were published; subscribers compare against nothing else.
    quint64 version() const { return version_; }

signals:
    void published();

protected:
    void markPublished()
    {
        ++version_;
        emit published();
    }

private:
    quint64 version_ = 0;
};

template <typename State> class StateSource : public KavStateSourceBase {
public:
    explicit StateSource(State initial = {}, QObject *parent = nullptr)
        : KavStateSourceBase(parent), state_(std::move(initial))
    {
    }

    const State &state() const { return state_; }

    void publish(State next)
    {
        state_ = std::move(next);
        markPublished();
    }

    template <typename Fn, typename OnChange, typename Eq = std::equal_to<>>
    QMetaObject::Connection select(QObject *context, Fn fn, OnChange onChange, Eq eq = {})
    {
        using Value = std::decay_t<std::invoke_result_t<Fn &, const State &>>;
        auto last = std::make_shared<Value>(fn(state_));
        onChange(std::as_const(*last));
        return connect(this, &KavStateSourceBase::published, context,
                       [this, last, fn = std::move(fn), onChange = std::move(onChange), eq = std::move(eq)]() mutable {
                           Value next = fn(state_);
                           if (eq(std::as_const(*last), std::as_const(next)))
                               return;
                           *last = std::move(next);
                           onChange(std::as_const(*last));
                       });
    }

private:
    State state_;
};

} // namespace varnel::ui
