#pragma once
// A stored file found damaged is never deleted: it is renamed beside itself to
// "<name>.damaged-<UTC time>" (with "-2", "-3", ... when that name is taken), so that whoever
// wants can look at it, and the program goes on with a new file in its place.

#include <QDateTime>
#include <QFile>
#include <QString>

#include <optional>

namespace korvelin {

// The name the file was moved to, or none when it could not be moved.
[[nodiscard]] inline std::optional<QString> keepDamagedFileAside(const QString &path)
{
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFile::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target))
        return std::nullopt;
    return target;
}

} // namespace korvelin
