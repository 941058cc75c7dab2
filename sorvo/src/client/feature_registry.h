#pragma once
// The stream features a client negotiates: each with a handler, a priority (lower runs first)
// and whether its success restarts the stream. The first registration of a name stays.

#include "sorvo/session/stream_features.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace sorvo {

class FeatureRegistry {
public:
    // True: the feature was processed.
    using Handler = std::function<QCoro::Task<bool>(std::shared_ptr<StreamFeatures> features)>;

    struct Feature {
        Handler handler;
        bool restart = false;
    };

    // Ignored when the name is registered already.
    void registerFeature(const QString &name, Handler handler, int priority, bool restart = false);
    // Empties the handlers; the order list stays (as it does in the client's setup).
    void reset() { handlers_.clear(); }
    // Forgets every feature, order included: a client that must not negotiate anything (a
    // diagnostic that only opens the stream, a test that installs its own features).
    void clear()
    {
        handlers_.clear();
        order_.clear();
    }

    bool contains(const QString &name) const;
    const Feature *find(const QString &name) const;
    // (priority, name), by ascending priority; equal priorities keep registration order.
    const QList<std::pair<int, QString>> &order() const { return order_; }

private:
    QHash<QString, Feature> handlers_;
    QList<std::pair<int, QString>> order_;
};

} // namespace sorvo
