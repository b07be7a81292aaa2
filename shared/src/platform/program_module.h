#pragma once
// Opening one of the program's own modules (the sound and the call modules), which lie beside
// the program's executable and are loaded at their first use, so start-up does not pay for them.
//
// A module is opened by absolute path only: the program's folder, never the current folder, the
// library search path or a path from the environment, any of which would run code from a place
// the user does not control (a bare name would make the system search for it). The loaders of
// the sound and the call modules build on this; a module, once opened, is never unloaded.

#include <QFunctionPointer>
#include <QString>

#include <memory>

class QLibrary;

namespace korvelin {

struct OpenedModule {
    std::unique_ptr<QLibrary> library; // loaded when `entry` is set
    QFunctionPointer entry = nullptr;
    QString error; // why it did not open; empty when it did
    OpenedModule();
    OpenedModule(OpenedModule &&) noexcept;
    OpenedModule &operator=(OpenedModule &&) noexcept;
    ~OpenedModule();
};

// The module's library and its exported `entryName`, or why there is none.
[[nodiscard]] OpenedModule openProgramModule(const QString &path, const char *entryName);

// `fileName` in the program's own folder; empty while that is unknown (no application object).
[[nodiscard]] QString besideProgram(const QString &fileName);

} // namespace korvelin
