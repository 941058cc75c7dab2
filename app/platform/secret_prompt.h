#pragma once
// The receiving end of a Secret Service prompt's Completed signal (the user unlocked a
// collection, or created the default one, or dismissed the dialog). Connected before Prompt() is
// called, so an answer that comes before the caller waits is kept. Main thread only.

#include <QDBusVariant>
#include <QObject>

namespace varnel {

class SecretPromptReceiver : public QObject {
    Q_OBJECT

public:
    bool done = false;
    bool dismissed = false;
    QVariant result{};

public Q_SLOTS:
    void completed(bool wasDismissed, const QDBusVariant &value)
    {
        if (done)
            return;
        done = true;
        dismissed = wasDismissed;
        result = value.variant();
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();
};

} // namespace varnel
