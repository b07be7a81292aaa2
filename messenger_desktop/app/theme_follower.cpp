#include "app/theme_follower.h"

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
    follow();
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
    ui::AppTheme::buildTerminalTheme(next).apply(*app);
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
