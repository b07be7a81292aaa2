#pragma once
// The main window of the process as the window service drives it.

#include <QPoint>
#include <QPointer>
#include <QSize>

class QWidget;

namespace korvelin {

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    [[nodiscard]] virtual bool isAlwaysOnTop() const = 0;
    [[nodiscard]] virtual QSize size() const = 0;
    [[nodiscard]] virtual QPoint position() const = 0;
};

// Acts on the widget registered with setMainWindow(); without one every operation does nothing
// and the queries answer an empty size and the origin. The registration does not own the
// window and forgets it when it is destroyed.
class MainWindowBackend final : public WindowBackend {
public:
    static void setMainWindow(QWidget *window);
    [[nodiscard]] static QWidget *mainWindow();
    // Where no tray can bring a hidden window back, hiding it ends the program instead (off by
    // default: the tray's icon shows it again).
    static void setHidingEnds(bool ends);
    [[nodiscard]] static bool hidingEnds();
    // The process-wide instance.
    [[nodiscard]] static MainWindowBackend &instance();

    void show() override;
    void focus() override;
    void hide() override;
    void setAlwaysOnTop(bool on) override;
    [[nodiscard]] bool isAlwaysOnTop() const override;
    [[nodiscard]] QSize size() const override;
    [[nodiscard]] QPoint position() const override;
};

} // namespace korvelin
