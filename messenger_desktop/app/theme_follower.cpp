#include "app/theme_follower.h"

#include "app/app_logging.h"

#include <QApplication>
#include <QPainter>
#include <QVariantAnimation>

namespace korvelin {

namespace {
// The old look, fading out above the new one.
class FadeOverlay final : public QWidget {
public:
    FadeOverlay(const QPixmap &before, QWidget *parent) : QWidget(parent), _before(before)
    {
        setObjectName(QStringLiteral("ThemeFade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(parent->rect());
    }
    void setOpacity(qreal opacity)
    {
        _opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(_opacity);
        p.drawPixmap(0, 0, _before);
    }

private:
    QPixmap _before;
    qreal _opacity = 1;
};
} // namespace

ThemeFollower::ThemeFollower(ColorSchemeSource &source, QWidget *window, QObject *parent)
    : QObject(parent), _source(source), _window(window),
      _brightness(ui::AppTheme::installedBrightness().value_or(source.current()))
{
    connect(&_source, &ColorSchemeSource::changed, this, &ThemeFollower::follow);
    groundWindow(_brightness);
    follow();
}

void ThemeFollower::groundWindow(ui::Brightness brightness)
{
    if (!_window)
        return;
    // A window states its own background (the main window's, seen before the first page), and
    // what it states goes down to every widget inside it over the application's palette: the
    // followed window states the theme's page background itself, so the pages that take the
    // theme's background show this one.
    QPalette palette = _window->palette();
    palette.setColor(QPalette::Window, ui::AppTheme::buildTerminalTheme(brightness).pageBackground);
    _window->setPalette(palette);
}

void ThemeFollower::follow()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    const ui::Brightness next = _source.current();
    if (!app || (next == _brightness && ui::AppTheme::installedBrightness() == next))
        return;
    QPixmap before;
    if (_window && _window->isVisible() && fadeTime.count() > 0)
        before = _window->grab();
    _brightness = next;
    qCInfo(lcApp).noquote() << QStringLiteral("DesktopApp: the theme follows the desktop: %1")
                                   .arg(next == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark"));
    ui::AppTheme::buildTerminalTheme(next).apply(*app);
    groundWindow(next);
    emit themeChanged(next);
    if (before.isNull())
        return;
    delete _overlay;
    auto *overlay = new FadeOverlay(before, _window);
    _overlay = overlay;
    overlay->show();
    overlay->raise();
    auto *fade = new QVariantAnimation(overlay);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(int(fadeTime.count()));
    fade->setEasingCurve(QEasingCurve::Linear);
    connect(fade, &QVariantAnimation::valueChanged, overlay,
            [overlay](const QVariant &v) { overlay->setOpacity(v.toReal()); });
    connect(fade, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
    fade->start();
}

} // namespace korvelin
