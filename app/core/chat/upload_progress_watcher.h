#pragma once
// What the upload overlay of an outgoing media message shows, read from the service's
// per-message upload progress (MediaUploadProgress, keyed by the message's local id).
//
// The overlay spins without a value until the upload has really begun and again once it has
// finished (no entry yet, 0, or 1), and shows an arc of the fraction in between. A watcher follows
// one key and tells its view only when that key's indicator changes, so a row is not repainted
// for every chunk of every other upload. Threads: the main thread.

#include "varnel/service/media/media_upload.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace varnel {

struct UploadIndicator {
    // False: the indicator spins without a value.
    bool determinate = false;
    // The fraction shown when determinate, in (0, 1).
    double value = 0.0;

    bool operator==(const UploadIndicator &) const = default;
};

// The indicator for a progress value (none when no upload is recorded).
UploadIndicator uploadIndicatorFor(std::optional<double> progress);

class UploadProgressWatcher : public QObject {
    Q_OBJECT

public:
    // Follows the key on the service's progress. An empty key watches nothing and never changes
    // (an overlay without a message).
    UploadProgressWatcher(MediaUploadProgress &progress, QString key, QObject *parent = nullptr);

    QString key() const { return key_; }
    UploadIndicator indicator() const { return indicator_; }

signals:
    void indicatorChanged(varnel::UploadIndicator indicator);

private:
    void onProgressChanged(const QString &key);

    MediaUploadProgress &progress_;
    QString key_;
    UploadIndicator indicator_;
};

} // namespace varnel

Q_DECLARE_METATYPE(varnel::UploadIndicator)
