// The baseline of the start-up benchmark: an empty Qt Widgets window, reporting once it has been
// shown the same way the program reports its sign-in page.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1200, 800);
    window.show();
    QTimer::singleShot(0, &window, [] {
        std::printf("korvelin-startup: shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}
