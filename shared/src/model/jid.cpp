/*
 * Completes and normalises user addresses with one process-wide domain kept behind a read-write
 * lock.
 */
#include "model/jid.h"

#include <QReadWriteLock>

namespace korvelin {
namespace {

struct DomainSetting {
    QReadWriteLock lock;
    QString domain = QStringLiteral("korvelin.local");
};

DomainSetting &domainSetting()
{
    // Built at the first call, so the lock exists even when another file's static initialiser asks
    // for the domain.
    static DomainSetting setting;
    return setting;
}

} // namespace

void setJidDomain(const QString &domain)
{
    auto &s = domainSetting();
    QWriteLocker locker(&s.lock);
    s.domain = domain.toLower();
}

QString jidDomain()
{
    auto &s = domainSetting();
    QReadLocker locker(&s.lock);
    return s.domain;
}

QString normalizeJid(const QString &jid)
{
    if (jid.isEmpty())
        return jid;
    const qsizetype slash = jid.indexOf(QLatin1Char('/'));
    QString out = (slash >= 0 ? jid.left(slash) : jid).toLower();
    if (!out.contains(QLatin1Char('@')))
        out += QLatin1Char('@') + jidDomain();
    return out;
}

QString jidUserName(const QString &jid)
{
    const qsizetype at = jid.indexOf(QLatin1Char('@'));
    return at >= 0 ? jid.left(at) : jid;
}

} // namespace korvelin
