#pragma once
// The terminal look of the whole application: the palette, the shared corner radii, the text
// style and the application-wide theme (palette, font and style sheet) for dark and light.
//
// Sizes are device-independent pixels throughout the kit, text sizes included, so that texts keep
// their proportion to the boxes around them whatever the screen's dots per inch.

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>
#include <QString>

#include <optional>

class QApplication;

namespace korvelin::ui {

namespace AppColors {
inline const QColor accentOrange = QColor::fromRgba(0xFFFF6600);
inline const QColor alertRed = QColor::fromRgba(0xFFFF0040);
inline const QColor onlineGreen = QColor::fromRgba(0xFF00FF41);
inline const QColor textGrey = QColor::fromRgba(0xFF888888);
inline const QColor lineGrey = QColor::fromRgba(0xFF3A3A3A);
inline const QColor raisedGrey = QColor::fromRgba(0xFF2A2A2A);
inline const QColor surface = QColor::fromRgba(0xFF1A1A1A);
inline const QColor pageBlack = QColor::fromRgba(0xFF0D0D0D);
inline const QColor deepBlack = QColor::fromRgba(0xFF0A0A0A);
inline const QColor infoCyan = QColor::fromRgba(0xFF00D4FF);
inline const QColor signalYellow = QColor::fromRgba(0xFFFFFF00);

// The colour with its alpha set to the given opacity (0 to 1).
[[nodiscard]] QColor withOpacity(const QColor &color, qreal opacity);
// "rgba(r,g,b,a)" for style sheets.
[[nodiscard]] QString css(const QColor &color);
} // namespace AppColors

struct AppShape {
    static constexpr qreal chipRadius = 6;
    static constexpr qreal controlRadius = 10;
    static constexpr qreal surfaceRadius = 12;
    static constexpr qreal tileRadius = 16;
    static constexpr qreal brandRadius = 32;
    // The outline of a control: a rectangle with controlRadius on every corner.
    [[nodiscard]] static QPainterPath controlBorder(const QRectF &rect);
};

enum class Brightness { dark, light };

// One built theme. Every build makes a new value; the two brightnesses differ only in the page.
struct TerminalTheme {
    Brightness brightness = Brightness::dark;
    QColor pageBackground;
    QPalette palette;
    QFont font;
    QString styleSheet;

    // Installs palette, font and style sheet on the application.
    void apply(QApplication &app) const;
};

class AppTheme {
public:
    // The theme's own family, and the families the kit's text style tries, in this order.
    static inline const QString fontFamily = QStringLiteral("NotoSansMono");
    static inline const QString fallbackFamily = QStringLiteral("NotoSans");

    [[nodiscard]] static TerminalTheme darkTheme() { return buildTerminalTheme(Brightness::dark); }
    [[nodiscard]] static TerminalTheme lightTheme() { return buildTerminalTheme(Brightness::light); }
    [[nodiscard]] static TerminalTheme buildTerminalTheme(Brightness brightness);

    // The kit's common text style: the mono family with its fallback, letter spacing 0.5, the
    // given pixel size and weight.
    [[nodiscard]] static QFont textStyle(qreal pixelSize, QFont::Weight weight = QFont::Normal,
                                         qreal letterSpacing = 0.5);
    // Emoji marks set only a size.
    [[nodiscard]] static QFont emojiStyle(qreal pixelSize);

    // Makes the theme's family names resolve to the installed Noto fonts (Debian names them
    // "Noto Sans Mono" and "Noto Sans"). Idempotent; the builders call it.
    static void registerFontFamilies();

    // What the operating system prefers, as far as Qt 6.4 can tell: the brightness of the
    // platform's own palette (read before any theme is applied), dark when nothing is known.
    [[nodiscard]] static Brightness brightnessOf(const QPalette &systemPalette);
    // The brightness of the palette the platform started with. It is captured at the first call
    // (here or in applySystemTheme), before any theme replaces the application's palette.
    [[nodiscard]] static Brightness startBrightness(QApplication &app);
    // Applies the theme that matches startBrightness(). (Qt 6.4 reports no colour-scheme changes;
    // the application root follows the desktop's own setting from then on.)
    static Brightness applySystemTheme(QApplication &app);
    // The brightness of the theme installed last (TerminalTheme::apply), none before the first.
    [[nodiscard]] static std::optional<Brightness> installedBrightness();
};

} // namespace korvelin::ui
