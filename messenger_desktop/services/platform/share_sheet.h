#pragma once
// The system's share facility: hands a text to whatever the user shares it with. The pages
// never read an outcome. GUI thread.

#include <QString>

class QWidget;

namespace korvelin {

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // `origin`: the widget the share starts from; its window shows what the platform shows.
    virtual void shareText(const QString &text, QWidget *origin) = 0;
};

// This desktop has no share dialog: the text goes to the clipboard, and a notice at the bottom
// of the window says so.
class ClipboardShareSheet final : public ShareSheet {
public:
    void shareText(const QString &text, QWidget *origin) override;
};

} // namespace korvelin
