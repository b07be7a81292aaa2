/*
 * Gives uploads random names in one folder and keeps an index from name to path and content type.
 * create() only opens the file; find() knows it once the caller has passed it to add(), which also
 * tells the callback.
 */
#include "upload_store.h"

#include "log.h"

#include <QDir>
#include <QRegularExpression>
#include <QUuid>

namespace korvelin::devservice {

QString UploadStore::folder()
{
    if (!_folder.isEmpty())
        return QDir().mkpath(_folder) ? _folder : QString();
    if (!_temporary)
        _temporary = std::make_unique<QTemporaryDir>();
    return _temporary->isValid() ? _temporary->path() : QString();
}

std::unique_ptr<QFile> UploadStore::create(const QString &clientName, QString *name)
{
    // The stored name is the service's own: random, with a tame extension at most.
    static const QRegularExpression tame(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    // "a.tar.GZ" gives "GZ", stored as ".gz". Without a dot this is the whole name, hence the test
    // for one below.
    const QString ext = clientName.section(QLatin1Char('.'), -1);
    *name = QUuid::createUuid().toString(QUuid::Id128);
    if (clientName.contains(QLatin1Char('.')) && tame.match(ext).hasMatch())
        *name += QLatin1Char('.') + ext.toLower();
    const QString dir = folder();
    if (dir.isEmpty()) {
        qCWarning(lcDev).noquote() << QStringLiteral("cannot store an upload: no folder for it");
        return nullptr;
    }
    auto file = std::make_unique<QFile>(dir + QLatin1Char('/') + *name);
    // NewOnly makes the opening fail if the name exists, so no stored file is overwritten.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(lcDev).noquote() << QStringLiteral("cannot store an upload: ") + file->errorString();
        return nullptr;
    }
    return file;
}

void UploadStore::add(const QString &name, File file)
{
    // The callback gets a reference into the hash, so it must not add files while using it.
    const File &added = *_files.insert(name, std::move(file));
    if (_onAdded)
        _onAdded(name, added);
}

std::optional<UploadStore::File> UploadStore::find(const QString &name) const
{
    const auto it = _files.constFind(name);
    if (it == _files.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace korvelin::devservice
