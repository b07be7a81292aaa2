#include "theme/app_theme.h"

#include <QApplication>
#include <QFontDatabase>

#include <algorithm>
#include <map>
#include <tuple>

namespace korvelin::ui {

QColor AppColors::withOpacity(const QColor &color, qreal opacity)
{
    QColor c = color;
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QString AppColors::css(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QPainterPath AppShape::controlBorder(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, controlRadius, controlRadius);
    return path;
}

void AppTheme::registerFontFamilies()
{
    static const bool done = [] {
        // The theme names its fonts without blanks; the system packages install them with blanks.
        // The emoji font comes last, so marks such as the note chip draw in colour.
        QFont::insertSubstitutions(fontFamily, {QStringLiteral("Noto Sans Mono"), QStringLiteral("Noto Sans"),
                                                QStringLiteral("Noto Color Emoji")});
        QFont::insertSubstitutions(fallbackFamily,
                                   {QStringLiteral("Noto Sans"), QStringLiteral("Noto Color Emoji")});
        return true;
    }();
    (void)done;
}

namespace {

// The fonts handed out, one per look and thread (a font resolves its glyphs through the font cache
// of the thread it is used on). A font made anew for each paint would find its engine gone: the
// font cache lets go of the engines no font holds whenever it is over its size, and the next paint
// looks the font up in the system's configuration again. A kept font holds its engine.
template <typename Make>
QFont kept(int kind, int pixelSize, int weight, qreal letterSpacing, Make make)
{
    thread_local std::map<std::tuple<int, int, int, qreal>, QFont> fonts;
    const auto key = std::make_tuple(kind, pixelSize, weight, letterSpacing);
    if (const auto found = fonts.find(key); found != fonts.end())
        return found->second;
    // Looks are few (the sizes and weights of the theme); a caller with endless sizes does not
    // make this grow without end.
    if (fonts.size() >= 256)
        fonts.clear();
    return fonts.emplace(key, make()).first->second;
}

} // namespace

QFont AppTheme::textStyle(qreal pixelSize, QFont::Weight weight, qreal letterSpacing)
{
    registerFontFamilies();
    const int pixels = std::max(1, qRound(pixelSize));
    return kept(0, pixels, weight, letterSpacing, [&] {
        QFont f;
        f.setFamilies({fontFamily, fallbackFamily});
        f.setPixelSize(pixels);
        f.setWeight(weight);
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
        return f;
    });
}

QFont AppTheme::emojiStyle(qreal pixelSize)
{
    registerFontFamilies();
    const int pixels = std::max(1, qRound(pixelSize));
    return kept(1, pixels, 0, 0, [&] {
        QFont f;
        f.setFamilies({QStringLiteral("Noto Color Emoji"), fontFamily});
        f.setPixelSize(pixels);
        return f;
    });
}

namespace {

QString styleSheetFor(const QColor &page)
{
    using namespace AppColors;
    const QString orange = css(accentOrange);
    const QString grey = css(textGrey);
    const QString line = css(lineGrey);
    const QString surf = css(surface);
    const QString deep = css(deepBlack);
    // One sheet for the stock widgets the screens use; the kit's own components paint themselves.
    return QStringLiteral(
               "QWidget#korvelinPage { background: %1; }"
               "QToolTip { background: %2; color: %3; border: 1px solid %4; padding: 4px; }"
               "QLineEdit, QTextEdit, QPlainTextEdit { background: %5; color: %3; border: 1px solid %4;"
               " border-radius: 12px; padding: 6px 10px; selection-background-color: %3;"
               " selection-color: black; }"
               "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 2px solid %3; }"
               "QLineEdit:disabled { color: %6; }"
               "QPushButton { background: %3; color: black; font-weight: bold; border: none;"
               " border-radius: 12px; padding: 8px 16px; }"
               "QPushButton:disabled { background: %4; color: %6; }"
               "QPushButton[flat=\"true\"] { background: transparent; color: %3; }"
               "QPushButton[outlined=\"true\"] { background: transparent; color: %3;"
               " border: 1px solid %3; }"
               "QCheckBox { color: %3; }"
               "QMenu { background: %2; color: %3; border: 1px solid %3; }"
               "QMenu::item:selected { background: %7; }"
               "QScrollBar:vertical { background: %5; width: 8px; margin: 0; }"
               "QScrollBar:horizontal { background: %5; height: 8px; margin: 0; }"
               "QScrollBar::handle { background: %4; border-radius: 4px; min-height: 24px;"
               " min-width: 24px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(css(page), surf, orange, line, deep, grey, css(withOpacity(accentOrange, 0.2)));
}

} // namespace

TerminalTheme AppTheme::buildTerminalTheme(Brightness brightness)
{
    using namespace AppColors;
    registerFontFamilies();
    TerminalTheme t;
    t.brightness = brightness;
    t.pageBackground = brightness == Brightness::dark ? pageBlack : surface;

    QPalette p;
    p.setColor(QPalette::Window, t.pageBackground);
    p.setColor(QPalette::WindowText, accentOrange);
    p.setColor(QPalette::Base, deepBlack);
    p.setColor(QPalette::AlternateBase, surface);
    p.setColor(QPalette::Text, accentOrange);
    p.setColor(QPalette::PlaceholderText, textGrey);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, accentOrange);
    p.setColor(QPalette::BrightText, alertRed);
    p.setColor(QPalette::Highlight, accentOrange);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::ToolTipBase, surface);
    p.setColor(QPalette::ToolTipText, accentOrange);
    p.setColor(QPalette::Link, accentOrange);
    p.setColor(QPalette::Mid, lineGrey);
    p.setColor(QPalette::Dark, deepBlack);
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::WindowText, textGrey);
    p.setColor(QPalette::Disabled, QPalette::Text, textGrey);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, textGrey);
    t.palette = p;

    t.font = QFont(fontFamily);
    t.font.setFamilies({fontFamily, fallbackFamily});
    t.font.setPixelSize(14);
    t.styleSheet = styleSheetFor(t.pageBackground);
    return t;
}

namespace {
std::optional<Brightness> g_installed;
} // namespace

void TerminalTheme::apply(QApplication &app) const
{
    g_installed = brightness;
    app.setPalette(palette);
    app.setFont(font);
    app.setStyleSheet(styleSheet);
}

Brightness AppTheme::brightnessOf(const QPalette &systemPalette)
{
    const QColor window = systemPalette.color(QPalette::Window);
    const QColor text = systemPalette.color(QPalette::WindowText);
    // A light window with dark text is the light scheme; anything else (unknown included) is dark.
    return window.lightness() > text.lightness() && window.lightness() > 128 ? Brightness::light
                                                                              : Brightness::dark;
}

Brightness AppTheme::startBrightness(QApplication &app)
{
    static const QPalette system = app.palette();
    return brightnessOf(system);
}

Brightness AppTheme::applySystemTheme(QApplication &app)
{
    const Brightness b = startBrightness(app);
    buildTerminalTheme(b).apply(app);
    return b;
}

std::optional<Brightness> AppTheme::installedBrightness()
{
    return g_installed;
}

} // namespace korvelin::ui
