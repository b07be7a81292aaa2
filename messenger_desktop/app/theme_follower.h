#pragma once
// Keeps the application in the terminal theme that matches the operating system's choice between
// light and dark, and follows every change of it. A change is shown as a cross-fade of 200 ms,
// linear, from a picture of the window's old look to its new one, over the window's whole area
// and without taking any input. The window gets the theme's page background as its own, so the
// pages inside it that take the theme's background show it whatever the windows around it state.
//
// The source and the window are not owned; the window may go first (a fade then just ends).
// GUI thread only.

#include "services/platform/color_scheme.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace korvelin {

class ThemeFollower final : public QObject {
    Q_OBJECT
public:
    ThemeFollower(ColorSchemeSource &source, QWidget *window, QObject *parent = nullptr);

    // Installs the source's current choice (without a fade when nothing is shown yet).
    void follow();
    [[nodiscard]] ui::Brightness brightness() const { return _brightness; }
    // The picture of the old look while a fade runs, else none.
    [[nodiscard]] QWidget *fadeOverlay() const { return _overlay; }

    // The fade's length (200 ms); tests shorten it.
    std::chrono::milliseconds fadeTime{200};

signals:
    void themeChanged(ui::Brightness brightness);

private:
    void groundWindow(ui::Brightness brightness);

    ColorSchemeSource &_source;
    QPointer<QWidget> _window;
    QPointer<QWidget> _overlay;
    ui::Brightness _brightness;
};

} // namespace korvelin
