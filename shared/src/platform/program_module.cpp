/*
 * Loads a module from an absolute path and looks up its entry function, reporting failure as a
 * text in the result instead of throwing. besideProgram() builds the path, and its empty result is
 * turned into an error by openProgramModule().
 */
#include "platform/program_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace korvelin {

// Defined here because the header only declares QLibrary, and destroying the unique_ptr needs the
// complete type.
OpenedModule::OpenedModule() = default;
OpenedModule::OpenedModule(OpenedModule &&) noexcept = default;
OpenedModule &OpenedModule::operator=(OpenedModule &&) noexcept = default;
OpenedModule::~OpenedModule() = default;

OpenedModule openProgramModule(const QString &path, const char *entryName)
{
    OpenedModule out;
    if (path.isEmpty()) {
        out.error = QStringLiteral("the program's folder is unknown");
        return out;
    }
    if (!QDir::isAbsolutePath(path)) {
        out.error = QStringLiteral("%1 is not an absolute path").arg(path);
        return out;
    }
    auto library = std::make_unique<QLibrary>(path);
    if (!library->load()) {
        out.error = library->errorString();
        return out;
    }
    out.entry = library->resolve(entryName);
    if (!out.entry) {
        // Destroying a QLibrary does not unload it, so a module without the entry is unloaded
        // explicitly.
        library->unload();
        out.error = QStringLiteral("%1 has no entry %2").arg(path, QLatin1String(entryName));
        return out;
    }
    out.library = std::move(library);
    return out;
}

QString besideProgram(const QString &fileName)
{
    // Without an application object its folder is unknown; an empty path makes no guess.
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + fileName;
}

} // namespace korvelin
