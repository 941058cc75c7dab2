#pragma once
// The upload progress of outgoing attachments, keyed by the message's local id, for the upload
// overlays of the message rows. The sending road writes it; a key that is absent means no upload
// runs for that message.
//
// Listeners are told synchronously inside set() and clear(), and only when something changed.
// Threads: the main thread.

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace varnel {

class MediaUploadProgress : public QObject {
    Q_OBJECT

public:
    explicit MediaUploadProgress(QObject *parent = nullptr);

    // The process-wide progress, created on first use.
    static MediaUploadProgress &instance();

    // Stores the fraction, clamped to 0..1, and tells the listeners when it differs from the
    // stored one. An empty key and a fraction that is not a number are ignored.
    void set(const QString &key, double fraction);
    std::optional<double> of(const QString &key) const;
    // Removes the key, telling the listeners when it was there.
    void clear(const QString &key);

    int size() const { return int(fractions_.size()); }

signals:
    // The key whose progress changed.
    void changed(const QString &key);

private:
    QHash<QString, double> fractions_;
};

} // namespace varnel
