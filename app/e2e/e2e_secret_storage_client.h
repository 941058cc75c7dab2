#pragma once
// The account keys' sealed blob in the server's secret storage.

#include "varnel/e2e/e2e_xml.h"

namespace varnel::e2e {

struct E2eSecretStorageResult {
    QString blob;
    qint64 version = 0;
    bool operator==(const E2eSecretStorageResult &) const = default;
};

QString secretStoragePutIq(const QString &blob, const QString &id, const QString &to);
QString secretStorageGetIq(const QString &id, const QString &to);
// The first direct "secret-storage" child (namespace not checked); ("", 0) without one.
E2eSecretStorageResult parseSecretStorageResult(const sorvo::XmlElement &reply);

class E2eSecretStorageClient {
public:
    explicit E2eSecretStorageClient(E2eRawIq rawIq) : rawIq_(std::move(rawIq)) {}

    // True when a reply came that is not an error.
    QCoro::Task<bool> put(QString blob, QString id, QString to);
    // ("", 0) when no reply came; an error reply reads like any other (an empty blob).
    QCoro::Task<E2eSecretStorageResult> get(QString id, QString to);
    // None when no reply came or the reply is an error: tells "nothing stored" from "failed".
    QCoro::Task<std::optional<E2eSecretStorageResult>> getOrNull(QString id, QString to);

private:
    E2eRawIq rawIq_;
};

} // namespace varnel::e2e
