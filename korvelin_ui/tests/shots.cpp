/*
 * Saves widget pictures on request and hosts a widget in a shown top-level window, so that a test
 * can build, photograph and click it.
 */
#include "shots.h"

#include "theme/app_theme.h"

#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace korvelin::ui::testing {

void shoot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS");
    if (dir.isEmpty() || !widget)
        return;
    QDir().mkpath(dir);
    QWidget *target = widget->window() ? widget->window() : widget;
    target->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

QWidget *showInWindow(QWidget *widget, int width, int height)
{
    auto *window = new QWidget;
    // Closing the window deletes it along with the widget, which the layout makes its child;
    // pointers to either must not be used after close().
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAutoFillBackground(true);
    QPalette p = window->palette();
    p.setColor(QPalette::Window, AppColors::pageBlack);
    window->setPalette(p);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(widget);
    if (width > 0 && height > 0)
        window->resize(width, height);
    window->show();
    // A timeout only warns, and the window is still returned.
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("window not exposed");
    return window;
}

} // namespace korvelin::ui::testing
