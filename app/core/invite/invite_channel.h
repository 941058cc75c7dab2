#pragma once
// The application host's side of the "varnel/invite" channel, which the invite link bus talks
// to: "getInitialLink" answers the invite argument this process was started with, and "onLink"
// carries each link that a later launch handed over through the single instance.

#include <QObject>
#include <QString>

#include <optional>

namespace varnel {

class SingleInstance;

class InviteChannel : public QObject {
    Q_OBJECT

public:
    static constexpr char kName[] = "varnel/invite";

    explicit InviteChannel(std::optional<QString> initialLink, QObject *parent = nullptr);

    std::optional<QString> getInitialLink() const { return initialLink_; }
    // Every link that later launches hand to this instance comes out as onLink.
    void follow(SingleInstance *instance);

signals:
    void onLink(const QString &link);

private:
    std::optional<QString> initialLink_;
};

} // namespace varnel
