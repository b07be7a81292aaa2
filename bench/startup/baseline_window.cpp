// The baseline of the start-up benchmark: an empty Qt Widgets window, reporting once its first
// frame has been painted, the same way the program reports its sign-in page.
#include "app/first_paint_probe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1200, 800);
    new korvelin::FirstPaintProbe(&window);
    window.show();
    return app.exec();
}
