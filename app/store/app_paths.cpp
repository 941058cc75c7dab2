#include "varnel/store/app_paths.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/store/store_exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace varnel {

QCoro::Task<QString> resolveAppDataDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        throw StoreException(StoreException::Kind::Open, QStringLiteral("No application data directory"));
    co_return path;
}

bool createDataDirectory(const QString &path)
{
    const QString absolute = QDir(path).absolutePath();
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    const QByteArray native = QFile::encodeName(absolute);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 0077) != 0)
        ::chmod(native.constData(), st.st_mode & 0700);
    return true;
}

QString dbNameForJid(const QString &jid)
{
    QString name;
    name.reserve(jid.size());
    bool replacedOther = false;
    for (const QChar c : jid) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
                          u == '.' || u == '-';
        if (kept) {
            name.append(c);
            continue;
        }
        name.append(QLatin1Char('_'));
        if (u != '@')
            replacedOther = true;
    }
    QString result = QStringLiteral("varnel_v2_") + name.toLower();
    if (replacedOther) {
        const QByteArray digest =
            QCryptographicHash::hash(bareJid(jid).toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
        result += QLatin1Char('_') + QString::fromLatin1(digest.left(8));
    }
    return result;
}

} // namespace varnel
