#pragma once
// Reads the QR codes in a picture with zbarimg (Debian's zbar-tools), as a phone's camera would:
// the texts of every code found, one per line; empty when none is found.

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace korvelin::test {

// "<no zbarimg>" when the tool is missing, so a comparison says why it failed.
inline QString zbarRead(const QString &pngPath)
{
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty())
        return QStringLiteral("<no zbarimg>");
    QProcess process;
    process.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), pngPath});
    process.waitForFinished(30000);
    QString out = QString::fromUtf8(process.readAllStandardOutput());
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

inline QString zbarRead(const QImage &picture)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    picture.save(file);
    return zbarRead(file);
}

} // namespace korvelin::test
