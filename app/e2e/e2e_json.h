#pragma once
// Compact JSON objects whose members keep the order they are written in (QJsonDocument sorts
// them, and the sealed formats fix the order), and strict readers for the opened side.

#include "varnel/e2e/e2e_errors.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <initializer_list>
#include <utility>

namespace varnel::e2e::json {

inline QByteArray compactValue(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

inline QByteArray orderedObject(std::initializer_list<std::pair<const char *, QJsonValue>> members)
{
    QByteArray out("{");
    for (const auto &[name, value] : members) {
        if (out.size() > 1)
            out.append(',');
        out.append(compactValue(QString::fromLatin1(name)));
        out.append(':');
        out.append(compactValue(value));
    }
    out.append('}');
    return out;
}

// Strict UTF-8 and a JSON object, or E2eFormatError naming what was being read.
inline QJsonObject parseObject(const QByteArray &utf8, const char *what)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        throw E2eFormatError(QStringLiteral("E2E: %1 is not JSON: %2").arg(QLatin1String(what), error.errorString()));
    if (!doc.isObject())
        throw E2eFormatError(QStringLiteral("E2E: %1 is not a JSON object").arg(QLatin1String(what)));
    return doc.object();
}

inline QString requireString(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString())
        throw E2eTypeError(QStringLiteral("E2E: \"%1\" is missing or not a string").arg(QLatin1String(name)));
    return value.toString();
}

} // namespace varnel::e2e::json
