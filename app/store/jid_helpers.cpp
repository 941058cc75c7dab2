#include "varnel/store/jid_helpers.h"

#include "sorvo/jid/jabber_id.h"

#include <QChar>

#ifndef VARNEL_DEFAULT_DOMAIN
#define VARNEL_DEFAULT_DOMAIN "localhost"
#endif

namespace varnel {

QString defaultServiceDomain()
{
    return QStringLiteral(VARNEL_DEFAULT_DOMAIN);
}

QString bareJid(const QString &jid)
{
    const qsizetype slash = jid.indexOf(QLatin1Char('/'));
    return slash < 0 ? jid : jid.left(slash);
}

QString bareOf(const QString &text)
{
    if (text.isEmpty())
        return text;
    if (const std::optional<sorvo::JabberID> parsed = sorvo::JabberID::tryParse(text))
        return parsed->bare();
    return bareJid(text);
}

QString localpart(const QString &jid)
{
    if (jid.isEmpty())
        return jid;
    const QString bare = bareJid(jid);
    const qsizetype at = bare.indexOf(QLatin1Char('@'));
    return at < 0 ? bare : bare.left(at);
}

QString displayLabel(const std::optional<QString> &name, const QString &jid)
{
    const QString trimmed = name ? name->trimmed() : QString();
    const bool hasAt = trimmed.contains(QLatin1Char('@'));
    if (!trimmed.isEmpty() && !hasAt)
        return trimmed;
    return hasAt ? localpart(trimmed) : localpart(jid);
}

bool isGroupChatJid(const QString &jid)
{
    // Compared in place: the roster asks for every conversation on every layout.
    return jid.contains(QLatin1String("@conference."), Qt::CaseInsensitive) ||
           jid.contains(QLatin1String("@muc."), Qt::CaseInsensitive) ||
           jid.startsWith(QLatin1String("conference."), Qt::CaseInsensitive);
}

std::optional<RosterReaction> parseRosterReaction(const QString &entry)
{
    const qsizetype nul = entry.indexOf(QChar(0));
    if (nul <= 0)
        return std::nullopt;
    bool ok = false;
    const int count = entry.mid(nul + 1).toInt(&ok);
    if (!ok || count <= 0)
        return std::nullopt;
    return RosterReaction{count, entry.left(nul)};
}

QString feedbackTargetJid(const QString &accountJid, const QString &defaultDomain)
{
    const QString bare = bareJid(accountJid.trimmed());
    const qsizetype at = bare.indexOf(QLatin1Char('@'));
    const QString domain = (at >= 0 && at + 1 < bare.size()) ? bare.mid(at + 1) : defaultDomain;
    return QStringLiteral("feedback@") + domain;
}

bool isFeedbackInboxJid(const QString &jid, const QString &accountJid, const QString &defaultDomain)
{
    const QString bare = bareJid(jid.trimmed());
    return bare.compare(feedbackTargetJid(accountJid, defaultDomain), Qt::CaseInsensitive) == 0;
}

QString feedbackDraft(const QString &archLabel, const QString &buildNumber, const QString &machineSpecs,
                      const QString &version)
{
    QString text = version.trimmed();
    if (!buildNumber.trimmed().isEmpty())
        text += QLatin1Char('+') + buildNumber.trimmed();
    const QString dot = QStringLiteral(" \u00b7 ");
    text += dot + feedbackPlatformLabel() + dot + archLabel.trimmed();
    const QString specs = machineSpecs.trimmed();
    text += specs.isEmpty() ? QStringLiteral("\n") : QLatin1Char('\n') + specs + QLatin1Char('\n');
    return text;
}

QString feedbackPlatformLabel()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString feedbackArchLabel()
{
#if defined(Q_PROCESSOR_ARM_64)
    return QStringLiteral("arm64");
#else
    return QStringLiteral("x64");
#endif
}

} // namespace varnel
