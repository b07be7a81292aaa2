#pragma once
// The files clients upload: each under a name of the service's choosing, in one folder (the state
// folder's, or a temporary one made at the first upload and removed at the end).
// A file is written as its bytes arrive and served only once it is complete.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace korvelin::devservice {

class UploadStore {
public:
    struct File {
        QString path;
        QByteArray contentType;
    };

    // `folder`: where the files go (made when missing); empty: a temporary folder.
    explicit UploadStore(QString folder = {}) : _folder(std::move(folder)) {}

    // A new, empty file for an upload the client named `clientName` (its extension is kept when
    // it is a tame one), open for writing; its name in *name. Null, with the reason logged, when
    // the folder cannot be written.
    [[nodiscard]] std::unique_ptr<QFile> create(const QString &clientName, QString *name);
    // The file is complete: it is served under its name from now on.
    void add(const QString &name, File file);
    // Told of each file added from now on (a state folder keeps what it needs to find it again).
    void setOnAdded(std::function<void(const QString &name, const File &file)> onAdded)
    {
        _onAdded = std::move(onAdded);
    }
    [[nodiscard]] std::optional<File> find(const QString &name) const;
    [[nodiscard]] const QHash<QString, File> &files() const { return _files; }

private:
    // The folder, made at first use; empty when it cannot be.
    QString folder();

    QString _folder;
    std::unique_ptr<QTemporaryDir> _temporary;
    QHash<QString, File> _files; // by name
    std::function<void(const QString &, const File &)> _onAdded;
};

} // namespace korvelin::devservice
