#pragma once
// The platform's file chooser for attachments: one video, or one file of any type.
//
// The desktop's chooser is the toolkit's own dialog (it follows the application's look and can
// be driven in tests), opened without blocking the event loop. GUI thread. A pick answers the
// chosen file's local path, none when the chooser was cancelled, and throws PlatformError when
// the facility fails.

#include "services/platform/platform_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace korvelin {

enum class FileKind { video, any };

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // `parent`: the window the chooser stands over.
    virtual QCoro::Task<std::optional<QString>> pickFile(FileKind kind, QWidget *parent) = 0;
};

class DesktopFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickFile(FileKind kind, QWidget *parent) override;
};

// The toolkit's chooser for one existing file, named `objectName`, with one name filter (none:
// every file); the chosen path, or none when it was cancelled.
QCoro::Task<std::optional<QString>> chooseExistingFile(QWidget *parent, QString objectName,
                                                       QString nameFilter);

} // namespace korvelin
