/*
 * Checks the shared look and widgets of the kit: theme, avatar tiles, glass panels and dialogs,
 * blur, emoji grid, shadows and image loading. Most tests build a small scene with fixed geometry,
 * show it through showInWindow(), grab it into an image and read pixels at places worked out from
 * that geometry. Where an exact result is wanted, a second way of making the same picture serves
 * as the reference, such as threeBoxBlur() for the blur or the effect for the underlay. Waiting
 * checks are used where the result arrives through the event loop. Slots ending in _data supply
 * the rows for the slot of the same name, which reads them with QFETCH.
 */
#include "common/avatar_tile.h"
#include "common/blur.h"
#include "common/emoji_grid.h"
#include "common/glass_dialog.h"
#include "common/glass_panel.h"
#include "common/image_loader.h"
#include "common/shape_shadow.h"
#include "event_tally.h"
#include "fake_image_loader.h"
#include "korvelin_test.h"
#include "shots.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

using namespace korvelin::ui;
using namespace korvelin::ui::testing;
using korvelin::testing::EventTally;

// Lets CornerRadii travel through QVariant, which addColumn and QFETCH need for the radii column
// of the shadow tests. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(korvelin::ui::CornerRadii)

namespace {
// Brings the grab to one known format with unpremultiplied alpha. QImage counts pictures of
// different formats as unequal, so the exact comparisons below depend on both sides having gone
// through the same conversion.
QImage grabImage(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Compares red, green and blue one by one and ignores alpha, so a transparent pixel can pass; a
// test that cares about coverage has to check alpha itself. With the default tolerance, 243
// against 255 still passes and 242 does not.
bool near(const QColor &a, const QColor &b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Left half white (or another colour), right half black: a sharp edge for the frosted panel to
// blur.
class EdgeBackground final : public QWidget {
public:
    using QWidget::QWidget;
    // Open for a test to change while the widget is on screen. Assigning it does not schedule a
    // repaint, so the test calls update() afterwards.
    QColor left = Qt::white;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), left);
        // The right part takes what the halving leaves over, so an odd width is covered too: 5 px
        // splits into 2 and 3.
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), Qt::black);
    }
};

// The blur's definition, worked out plainly: three box passes along the rows and then the columns
// for each box, every value the rounded-down mean of its window, the end pixels standing in for
// what lies beyond the picture, on each 8-bit channel alone.
QImage threeBoxBlur(const QImage &image, const std::array<int, 3> &boxes)
{
    // Alpha8 holds one byte per pixel; the other format the tests pass in, premultiplied ARGB32,
    // holds four. Treating those as separate bytes makes the byte order irrelevant here.
    const int channels = image.format() == QImage::Format_Alpha8 ? 1 : 4;
    const int w = image.width();
    const int h = image.height();
    // Values are packed without gaps, unlike QImage scan lines, which are padded to a multiple of
    // four bytes. A 47 px wide Alpha8 row takes 47 entries here and 48 bytes in the image, which
    // is why rows are copied through constScanLine().
    std::vector<int> a(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * channels; ++x)
            a[(size_t(y) * w) * channels + x] = image.constScanLine(y)[x];
    std::vector<int> b(a.size());
    // The two buffers must be different ones: the window around a pixel still needs the old values
    // of neighbours that this pass has already written.
    auto pass = [&](const std::vector<int> &in, std::vector<int> &out, int r, bool rows) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    int sum = 0;
                    for (int d = -r; d <= r; ++d) {
                        // Clamping repeats the end pixel for places outside the picture. With r =
                        // 2 at x = 0 the window reads columns 0, 0, 0, 1 and 2, so the divisor
                        // stays 5 at the border too.
                        const int xx = rows ? std::clamp(x + d, 0, w - 1) : x;
                        const int yy = rows ? y : std::clamp(y + d, 0, h - 1);
                        sum += in[(size_t(yy) * w + xx) * channels + c];
                    }
                    // Sums are never negative, so integer division rounds down: a sum of 13 over a
                    // window of 5 gives 2. This happens after every pass, and the rounding
                    // therefore adds up in a fixed way that an exact comparison depends on.
                    out[(size_t(y) * w + x) * channels + c] = sum / (2 * r + 1);
                }
    };
    // A box of width 5 becomes radius 2, and (box - 1) / 2 gives back the full width only for odd
    // boxes. The row pass goes from a to b and the column pass back to a, so the next box starts
    // from the finished result of the one before.
    for (int box : boxes) {
        pass(a, b, (box - 1) / 2, true);
        pass(b, a, (box - 1) / 2, false);
    }
    QImage out(w, h, image.format());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * channels; ++x)
            out.scanLine(y)[x] = uchar(a[(size_t(y) * w) * channels + x]);
    return out;
}
} // namespace

class ThemeTest : public QObject {
    Q_OBJECT
private slots:
    void pageFollowsBrightnessAndNothingElse()
    {
        const auto dark = AppTheme::darkTheme();
        const auto light = AppTheme::lightTheme();
        QCOMPARE(dark.pageBackground.rgba(), 0xFF0D0D0Du);
        QCOMPARE(light.pageBackground.rgba(), 0xFF1A1A1Au);
        QCOMPARE(dark.palette.color(QPalette::Window).rgba(), 0xFF0D0D0Du);
        QCOMPARE(light.palette.color(QPalette::Window).rgba(), 0xFF1A1A1Au);
        // Replacing the page colour in one palette must make the two palettes equal, which proves
        // that no other role differs without listing the roles.
        QPalette lightWithDarkPage = light.palette;
        lightWithDarkPage.setColor(QPalette::Window, dark.pageBackground);
        QVERIFY(lightWithDarkPage == dark.palette);
        QCOMPARE(light.font, dark.font);
        QCOMPARE(dark.palette.color(QPalette::Highlight).rgba(), 0xFFFF6600u);
    }

    void systemBrightness_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<bool>("light");
        QTest::newRow("light scheme") << QColor(240, 240, 240) << QColor(Qt::black) << true;
        QTest::newRow("dark scheme") << QColor(40, 40, 40) << QColor(Qt::white) << false;
        // Window and text are equally bright here, so neither is lighter than the other, and the
        // tie must not count as light.
        QTest::newRow("unknown is dark") << QColor(128, 128, 128) << QColor(128, 128, 128) << false;
    }
    void systemBrightness()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(bool, light);
        QPalette p;
        // Setting a role without naming a group sets it for the active, inactive and disabled
        // groups alike, so the result does not hang on the group that brightnessOf() looks at or
        // on the desktop's own palette.
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        QCOMPARE(AppTheme::brightnessOf(p) == Brightness::light, light);
    }

    void familiesResolveWithFallback()
    {
        const QFont style = AppTheme::textStyle(14);
        // families() returns the names that were asked for, written here without spaces, while
        // QFontInfo below reports the family of the font that was really matched. Checking both
        // tells a wrong request from a font that could not be found.
        QCOMPARE(style.families(), (QStringList{QStringLiteral("NotoSansMono"), QStringLiteral("NotoSans")}));
        QCOMPARE(style.letterSpacing(), 0.5);
        QCOMPARE(QFontInfo(style).family(), QStringLiteral("Noto Sans Mono"));
        AppTheme::registerFontFamilies();
        // The fallback is asked for by itself here. As the second entry in a list it could fail to
        // resolve without being noticed, since the first family would still match.
        QCOMPARE(QFontInfo(QFont(AppTheme::fallbackFamily)).family(), QStringLiteral("Noto Sans"));
        // The fi ligature is in Noto Sans but not in Noto Sans Mono.
        QTextLayout layout(QStringLiteral("\uFB01"), style);
        // A QTextLayout has no glyph runs until at least one line has been created between
        // beginLayout() and endLayout(). The raw font of a run then names the font that supplied
        // the glyphs, after fallback.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const auto runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        QCOMPARE(runs.first().rawFont().familyName(), QStringLiteral("Noto Sans"));
    }

    // A look asked for again is the same font, which keeps its glyph engine from one paint to the
    // next; another look is a font of its own, and so is the same look on another thread.
    void aLookAskedForAgainIsTheSameFont()
    {
        // isCopyOf() is true when both fonts share the same internal data, which is stricter than
        // being equal. Two fonts built separately with the same settings would be equal and still
        // fail here.
        QVERIFY(AppTheme::textStyle(13).isCopyOf(AppTheme::textStyle(13)));
        QVERIFY(AppTheme::emojiStyle(14).isCopyOf(AppTheme::emojiStyle(14)));
        const QFont bold = AppTheme::textStyle(13, QFont::Bold);
        QVERIFY(!bold.isCopyOf(AppTheme::textStyle(13)));
        QCOMPARE(bold.weight(), QFont::Bold);
        // Only the letter spacing differs: 1 here against the default of 0.5 that
        // familiesResolveWithFallback() checks. Spacing therefore has to count as part of the
        // look, or the second request would get the first one's font.
        QVERIFY(!AppTheme::textStyle(13, QFont::Normal, 1).isCopyOf(AppTheme::textStyle(13)));
        QCOMPARE(AppTheme::textStyle(13, QFont::Normal, 1).letterSpacing(), 1.0);
        // Pixel sizes are whole numbers in QFont, so 12.6 has to be rounded to 13 and not cut to
        // 12.
        QCOMPARE(AppTheme::textStyle(12.6).pixelSize(), 13);
        QVERIFY(!AppTheme::emojiStyle(13).isCopyOf(AppTheme::textStyle(13)));
        QFont elsewhere;
        // join() makes sure the other thread has finished writing elsewhere before it is read. The
        // two checks after it go together: the font is not shared across the threads, yet it
        // compares equal.
        std::thread([&elsewhere] { elsewhere = AppTheme::textStyle(13); }).join();
        QVERIFY(!elsewhere.isCopyOf(AppTheme::textStyle(13)));
        QCOMPARE(elsewhere, AppTheme::textStyle(13));
    }

    void shapes()
    {
        QCOMPARE(AppShape::chipRadius, 6.0);
        QCOMPARE(AppShape::controlRadius, 10.0);
        QCOMPARE(AppShape::surfaceRadius, 12.0);
        QCOMPARE(AppShape::tileRadius, 16.0);
        QCOMPARE(AppShape::brandRadius, 32.0);
        const QPainterPath border = AppShape::controlBorder(QRectF(0, 0, 100, 40));
        QVERIFY(border.contains(QPointF(50, 20)));
        // The corner is rounded with radius 10: (1,1) lies outside, (10,10) inside.
        QVERIFY(!border.contains(QPointF(1, 1)));
        // (10,10) is the centre of the corner arc, while (1,1) lies 9 px off in both directions,
        // about 12.7 px away and so beyond the radius of 10.
        QVERIFY(border.contains(QPointF(10, 10)));
    }
};

class AvatarTileTest : public QObject {
    Q_OBJECT
private slots:
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("initial");
        QTest::newRow("blanks around émile") << QStringLiteral(" émile ") << false << QStringLiteral("É");
        // The accent is a separate code point after the letter. Taking the first QChar alone would
        // lose it, so the initial has to be the first user-perceived character.
        QTest::newRow("combining mark stays with its letter") << QStringLiteral("e\u0301mile") << false
                                                             << QStringLiteral("E\u0301");
        // Three emoji and two joiners make 8 UTF-16 units that show as one picture, and the
        // initial has to keep all 8 and stop before the blank.
        QTest::newRow("zwj family is one") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 Familie")
                                           << false << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // A flag is a pair of regional indicators, 4 UTF-16 units in all; half of the pair would
        // show as a lettered symbol and not as a flag.
        QTest::newRow("flag is one") << QStringLiteral("\U0001F1E9\U0001F1EA") << false
                                     << QStringLiteral("\U0001F1E9\U0001F1EA");
        QTest::newRow("plain") << QStringLiteral("anna") << false << QStringLiteral("A");
        QTest::newRow("tab and newline trimmed") << QStringLiteral("\t\nbob") << false << QStringLiteral("B");
        QTest::newRow("blank") << QStringLiteral("   ") << false << QStringLiteral("?");
        QTest::newRow("empty") << QString() << false << QStringLiteral("?");
        // The name column is ignored in this row; the absent flag makes initials() pass nullopt.
        // An absent name, an empty one and a blank one give the same question mark.
        QTest::newRow("absent") << QString() << true << QStringLiteral("?");
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(bool, absent);
        QFETCH(QString, initial);
        // The name is wrapped in an optional by hand because both branches of the conditional need
        // a common type, and nullopt has none in common with a plain QString.
        QCOMPARE(AvatarTile::initialFor(absent ? std::nullopt : std::optional<QString>(name)), initial);
    }

    void cornersAndDot()
    {
        // The step lies exactly at 40: a tile just below it still has the small radius, and 40
        // itself already has the large one.
        QCOMPARE(AvatarTile::cornerRadiusFor(39.9), 10.0);
        QCOMPARE(AvatarTile::cornerRadiusFor(40), 16.0);
        // The dot does not grow in proportion to the avatar: from 50 to 100 the avatar doubles,
        // but the dot goes only from 13 to 14.
        QCOMPARE(AvatarTileWithStatus::dotDiameterFor(20), 9.0);
        QCOMPARE(AvatarTileWithStatus::dotDiameterFor(50), 13.0);
        QCOMPARE(AvatarTileWithStatus::dotDiameterFor(100), 14.0);
    }

    void pictureLoading()
    {
        // Declared before the tiles on the stack, so it is destroyed after them; they are given
        // its address. It answers when the test says so, which makes the loading state between
        // request and answer observable.
        FakeImageLoader images;
        // An empty address never loads.
        AvatarTile empty({.size = 40, .name = QStringLiteral("a"), .imageUrl = QString(), .backgroundColor = Qt::black},
                         &images);
        QVERIFY(images.requests.empty());
        QCOMPARE(empty.content(), AvatarTile::Content::initial);

        AvatarTile failing({.size = 40, .name = QStringLiteral("a"), .imageUrl = QStringLiteral("https://h/a.png"),
                            .backgroundColor = Qt::black},
                           &images);
        QCOMPARE(images.requests.size(), size_t(1));
        QCOMPARE(images.requests[0].url, QUrl(QStringLiteral("https://h/a.png")));
        QCOMPARE(failing.content(), AvatarTile::Content::loading);
        images.answer(std::nullopt);
        QCOMPARE(failing.content(), AvatarTile::Content::initial);

        AvatarTile loaded({.size = 40, .name = QStringLiteral("a"), .imageUrl = QStringLiteral("https://h/b.png"),
                           .backgroundColor = Qt::black},
                          &images);
        // A 10 by 20 picture has to be enlarged four times to cover a 40 px tile, giving 40 by 80
        // with the surplus height cut off. Fitting it inside instead would give 20 by 40 and leave
        // x = 2 without red, so the probe at (2, 20) tells the two apart.
        QImage red(10, 20, QImage::Format_ARGB32);
        red.fill(Qt::red);
        images.answer(red);
        QCOMPARE(loaded.content(), AvatarTile::Content::picture);
        // Scaled to cover: the whole square is red, the corners cut by the radius.
        const QImage shot = grabImage(&loaded);
        QVERIFY(near(shot.pixelColor(20, 2), Qt::red));
        QVERIFY(near(shot.pixelColor(2, 20), Qt::red));
        // A tile of 40 has radius 16, which leaves its outermost corner pixel uncovered. The wide
        // tolerance makes this negative check stricter: the pixel must be far from red, not just a
        // shade off.
        QVERIFY(!near(shot.pixelColor(0, 0), Qt::red, 60));

        // Without a loader the initial shows.
        AvatarTile noLoader({.size = 40, .name = QStringLiteral("a"), .imageUrl = QStringLiteral("https://h/c.png"),
                             .backgroundColor = Qt::black});
        QCOMPARE(noLoader.content(), AvatarTile::Content::initial);

        // A tile destroyed before the answer is not called back.
        auto *gone = new AvatarTile({.size = 40, .imageUrl = QStringLiteral("https://h/d.png"),
                                     .backgroundColor = Qt::black},
                                    &images);
        // No value is compared after this. The answer would reach a deleted tile if the request
        // were not tied to the tile's lifetime, so getting past the next line is the test.
        delete gone;
        images.answer(red);
    }

    void drawnAsDescribed()
    {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        auto *small = new AvatarTile({.size = 36, .name = QStringLiteral("émile"), .backgroundColor = AppColors::raisedGrey,
                                      .foregroundColor = AppColors::textGrey});
        auto *list = new AvatarTileWithStatus(
            new AvatarTile({.size = 50, .name = QStringLiteral("anna"),
                            .backgroundColor = AppColors::withOpacity(AppColors::accentOrange, 0.18)}),
            true, AppColors::deepBlack);
        auto *icon = new AvatarTile({.size = 36, .backgroundColor = AppColors::accentOrange,
                                     .foregroundColor = QColor(Qt::white), .icon = IconKind::person});
        auto *big = new AvatarTileWithStatus(
            new AvatarTile({.size = 100,
                            .name = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
                            .backgroundColor = AppColors::raisedGrey}),
            true, AppColors::pageBlack);
        auto *blank = new AvatarTile({.size = 56, .name = QStringLiteral(" "), .backgroundColor = AppColors::raisedGrey});
        // The list mixes two widget classes, and a braced list in a range-for needs one element
        // type, hence the casts to the common base.
        for (QWidget *w : {static_cast<QWidget *>(small), static_cast<QWidget *>(list), static_cast<QWidget *>(icon),
                           static_cast<QWidget *>(big), static_cast<QWidget *>(blank)})
            layout->addWidget(w);
        QWidget *window = showInWindow(row);
        shoot(window, QStringLiteral("avatars"));

        // The dot: green inside, the ring's colour at its edge, 2 px beyond the avatar.
        QCOMPARE(list->size(), QSize(52, 52));
        // The widget is 52 px wide for an avatar of 50, and the dot ends at its right edge. With a
        // diameter of 13 it spans x from 39 to 52, so 2 px of it lie beyond the avatar.
        const QRectF dot = list->dotRect();
        QCOMPARE(dot.right(), 52.0);
        QCOMPARE(dot.width(), 13.0);
        const QImage shot = grabImage(list);
        QVERIFY(near(shot.pixelColor(dot.center().toPoint()), AppColors::onlineGreen));
        // One pixel below the top of the dot, in its middle column, falls on the ring. Its colour
        // is the one passed to the constructor, and the wider tolerance leaves room for the
        // smoothed edge.
        QVERIFY(near(shot.pixelColor(QPoint(int(dot.center().x()), int(dot.top()) + 1)), AppColors::deepBlack, 20));
        // Offline: no dot.
        AvatarTileWithStatus offline(new AvatarTile({.size = 50, .backgroundColor = Qt::black}), false, Qt::red);
        QVERIFY(offline.dotRect().isEmpty());
        window->close();
    }
};

class GlassTest : public QObject {
    Q_OBJECT
private slots:
    void borders()
    {
        GlassPanel plain(new QLabel(QStringLiteral("x")), {});
        QCOMPARE(plain.effectiveBorderColor()->rgba(), AppColors::withOpacity(AppColors::lineGrey, 0.8).rgba());
        QCOMPARE(plain.fillColor().rgba(), AppColors::surface.rgba());
        // A fully transparent colour means no border at all, so the optional comes back empty;
        // leaving the colour unset, as in the panel above, gives the default grey.
        GlassPanel none(new QLabel(QStringLiteral("x")), {.borderColor = QColor(Qt::transparent)});
        QVERIFY(!none.effectiveBorderColor());
        GlassPanel frosted(new QLabel(QStringLiteral("x")), {.frosted = true});
        // QCOMPARE wants the same type on both sides, and alphaF() returns a float in Qt 6, hence
        // the f suffix.
        QCOMPARE(frosted.fillColor().alphaF(), 0.55f);
        QCOMPARE(frosted.params().blurSigma, 12.0);
        QVERIFY(frosted.params().borderRadius == CornerRadii::all(12));
    }

    // The frosted panel blurs what lies behind it: next to a white/black edge, a pixel inside the
    // panel is darker than white seen through the translucent surface.
    void frostedBlursWhatLiesBehind()
    {
        auto *background = new EdgeBackground;
        background->setFixedSize(240, 120);
        auto *panel = new GlassPanel(new QWidget, {.padding = QMargins(10, 10, 10, 10), .frosted = true}, background);
        // The background is 240 px wide, so its edge lies at x = 120, and the panel covers x from
        // 40 to 199. The edge runs through the panel with plenty of white and black on either side
        // for the blur to mix.
        panel->setGeometry(40, 20, 160, 80);
        auto *sharp = new GlassPanel(new QWidget, {.padding = QMargins(10, 10, 10, 10), .frosted = false}, background);
        sharp->setGeometry(0, 0, 30, 30);
        QWidget *window = showInWindow(background);
        shoot(window, QStringLiteral("glass_panel_frosted"));
        const QImage shot = grabImage(background);
        const QColor inside = shot.pixelColor(117, 60); // 3 px left of the edge
        // This comes to 114.75 + 14.3, about 129, the red a panel without blur would show on the
        // white side. The check asks for less than about 109, which needs black from across the
        // edge to be mixed in.
        const qreal unblurred = 255 * 0.45 + 26 * 0.55; // white behind, surface at 55 % over it
        QVERIFY2(inside.red() < unblurred - 20, qPrintable(QString::number(inside.red())));
        // This point is 70 px from the edge, almost six times the default sigma of 12, so
        // practically no black reaches it and it stays brighter than the point beside the edge.
        const QColor farLeft = shot.pixelColor(50, 60);
        QVERIFY(farLeft.red() > inside.red());
        // The plain panel is opaque surface.
        QVERIFY(near(shot.pixelColor(15, 15), AppColors::surface, 2));
        window->close();
    }

    // The blur is the three box passes of its sigma, to the last bit, on pictures wider and
    // narrower than its windows, in both formats it works on.
    void blurIsThreeBoxPasses_data()
    {
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("sigma");
        // A box of width b has variance (b² - 1) / 12, and variances add up over the passes.
        // Widths 5, 5 and 7 give 2 + 2 + 4 = 8, close to the 9 of sigma 3; 7, 7 and 9 give about
        // 14.7 against 16 for sigma 4.
        QTest::addColumn<QList<int>>("boxes"); // the box widths of that sigma
        QTest::newRow("colour, a card's backdrop") << false << QSize(53, 31) << 3.0 << QList<int>{5, 5, 7};
        // The widest box, 7, is larger than the whole picture here, so windows run over both ends
        // at once and the end pixels are counted several times.
        QTest::newRow("colour, narrower than a window") << false << QSize(3, 2) << 3.0 << QList<int>{5, 5, 7};
        QTest::newRow("colour, one pixel") << false << QSize(1, 1) << 2.0 << QList<int>{3, 3, 5};
        QTest::newRow("coverage, a shadow") << true << QSize(47, 38) << 4.0 << QList<int>{7, 7, 9};
        QTest::newRow("coverage, as wide as a window") << true << QSize(9, 7) << 4.0 << QList<int>{7, 7, 9};
        QTest::newRow("coverage, a line") << true << QSize(40, 1) << 6.0 << QList<int>{11, 11, 13};
    }
    void blurIsThreeBoxPasses()
    {
        QFETCH(bool, alpha);
        QFETCH(QSize, size);
        QFETCH(qreal, sigma);
        QFETCH(QList<int>, boxes);
        QImage image(size, alpha ? QImage::Format_Alpha8 : QImage::Format_ARGB32_Premultiplied);
        // The fixed seed gives the same noise in each run, so a mismatch can be reproduced. Noise
        // is a harder input than a flat or smooth picture, where a window that is off by one could
        // go unnoticed.
        QRandomGenerator random(7);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                // Coverage takes any byte from 0 to 255. A random colour first has to be
                // premultiplied, because the format requires that no colour channel be greater
                // than alpha.
                if (alpha)
                    image.scanLine(y)[x] = uchar(random.bounded(256));
                else
                    image.setPixel(x, y, qPremultiply(random.generate()));
            }
        const QImage blurred = gaussianBlur(image, sigma);
        // Checked before the pixels, so that a result in another format shows up as that and not
        // as a general mismatch of the pictures.
        QCOMPARE(blurred.format(), image.format());
        QCOMPARE(blurred, threeBoxBlur(image, {boxes[0], boxes[1], boxes[2]}));
    }

    // A frosted panel painted again over what lay behind it before shows the same blur, and one
    // painted over a changed backdrop shows the new one.
    void frostedFollowsWhatLiesBehind()
    {
        auto *background = new EdgeBackground;
        background->setFixedSize(240, 120);
        auto *panel =
            new GlassPanel(new QWidget, {.padding = QMargins(10, 10, 10, 10), .frosted = true}, background);
        panel->setGeometry(40, 20, 160, 80);
        QWidget *window = showInWindow(background);
        const QImage first = grabImage(background);
        // With nothing changed in between, the second grab must match the first to the last bit,
        // whether the blur was worked out again or kept.
        QCOMPARE(grabImage(background), first);
        background->left = AppColors::accentOrange;
        background->update();
        const QImage changed = grabImage(background);
        // A panel made afresh over the changed backdrop shows what the first one must show now.
        auto *fresh =
            new GlassPanel(new QWidget, {.padding = QMargins(10, 10, 10, 10), .frosted = true}, background);
        // The new panel takes over the place of the old one, which is then hidden, so one panel at
        // a time paints there. It needs its own show() because a child added to a visible parent
        // stays hidden until then. Had the old panel kept a stale blur, the two grabs would
        // differ.
        fresh->setGeometry(panel->geometry());
        fresh->show();
        panel->hide();
        QCOMPARE(grabImage(background), changed);
        // Guards the comparison above: if the new background colour never reached the picture, the
        // two panels could agree and the test would prove nothing.
        QVERIFY(changed.pixelColor(117, 60) != first.pixelColor(117, 60));
        window->close();
    }

    void dialogKeepsOrangeBorder()
    {
        auto *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
        auto *confirm = GlassDialog::destructiveButton(QStringLiteral("Melden"));
        GlassDialog dialog(QStringLiteral("Nutzer melden?"),
                           GlassDialog::textContent(QStringLiteral("<b>nicht fett</b>"), AppColors::accentOrange, 14),
                           {cancel, confirm}, AppColors::alertRed);
        // The accent colours the title, while the border below must still be orange. Red is used
        // here so that the two cannot be mistaken for each other.
        QCOMPARE(dialog.accentColor(), AppColors::alertRed);
        QVERIFY(dialog.titleLabel()->styleSheet().contains(AppColors::css(AppColors::alertRed)));
        QVERIFY(cancel->styleSheet().contains(AppColors::css(AppColors::textGrey)));
        QVERIFY(confirm->styleSheet().contains(AppColors::css(AppColors::alertRed)));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        shoot(&dialog, QStringLiteral("glass_dialog_red"));
        const QImage shot = grabImage(&dialog);
        QVERIFY(near(shot.pixelColor(0, shot.height() / 2), AppColors::accentOrange, 60));
        // With a radius of 12 the pixel at (6, 6) is about 8.5 px from the centre of the arc, so
        // it is past the border and well inside the surface.
        QVERIFY(near(shot.pixelColor(6, 6), AppColors::surface, 4));
        // Buttons stand at the end by default.
        QVERIFY(confirm->geometry().right() > dialog.width() - 40);
        dialog.close();
    }

    // The corners are cut at the radius: on each corner's diagonal, 3 px inside the arc lies the
    // surface and 2 px outside it nothing.
    void dialogCornersFollowTheirRadius_data()
    {
        QTest::addColumn<qreal>("radius"); // 0: left at the default
        QTest::newRow("default 12") << qreal(0);
        QTest::newRow("20") << qreal(20);
    }
    void dialogCornersFollowTheirRadius()
    {
        QFETCH(qreal, radius);
        GlassDialog dialog(QStringLiteral("Treffer"),
                           GlassDialog::textContent(QStringLiteral("x"), AppColors::textGrey, 14), {},
                           AppColors::accentOrange);
        // In the row with 0 the setter is not called, so the test sees the radius a dialog has by
        // itself and not one that was set to the same value.
        if (radius > 0)
            dialog.setCornerRadius(radius);
        const qreal r = radius > 0 ? radius : AppShape::surfaceRadius;
        QCOMPARE(dialog.cornerRadius(), r);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        shoot(&dialog, QStringLiteral("glass_dialog_radius_%1").arg(r));
        const QImage shot = grabImage(&dialog);
        // The arc's centre lies r + 0.5 px in from each edge.
        const int inside = int(r + 0.5 - (r - 3) / std::sqrt(2.0));
        // For r = 12 the inside probe comes to 12.5 - 6.36, cut to 6, and the outside one to 12.5
        // - 9.90, cut to 2. For r = 20 they are 8 and 4. Dividing by the root of two turns a
        // distance along the diagonal into equal steps in x and y.
        const int outside = int(r + 0.5 - (r + 2) / std::sqrt(2.0));
        // Bit 0 of corner mirrors x and bit 1 mirrors y: 0 is top left, 1 top right, 2 bottom left
        // and 3 bottom right. The same pair of offsets therefore serves all four corners.
        const auto at = [&](int x, int y, int corner) {
            return shot.pixelColor(corner & 1 ? shot.width() - 1 - x : x,
                                   corner & 2 ? shot.height() - 1 - y : y);
        };
        for (int corner = 0; corner < 4; ++corner) {
            const QColor in = at(inside, inside, corner);
            const QColor out = at(outside, outside, corner);
            // near() does not look at alpha, so full coverage is asked for separately; otherwise a
            // half-transparent pixel of the right colour would pass.
            QVERIFY2(near(in, AppColors::surface, 4) && in.alpha() == 255,
                     qPrintable(QString::number(corner) + QLatin1Char(' ') + in.name(QColor::HexArgb)));
            QVERIFY2(out.alpha() == 0,
                     qPrintable(QString::number(corner) + QLatin1Char(' ') + out.name(QColor::HexArgb)));
        }
        QVERIFY(near(shot.pixelColor(shot.width() / 2, 0), AppColors::accentOrange, 60));
        QVERIFY(near(shot.pixelColor(0, shot.height() / 2), AppColors::accentOrange, 60));
        dialog.close();
    }
};

// A one-colour widget: what it paints is known to the pixel.
class EmojiGridTest : public QObject {
    Q_OBJECT
private slots:
    // The cells run in rows of the given width; only the current emoji is marked, and a click on
    // a cell names its emoji.
    void cellsRunInRowsAndNameTheirEmoji()
    {
        const QStringList choices{QStringLiteral("👋"), QStringLiteral("🦊"),    QStringLiteral("🌸"),
                                  QStringLiteral("🔥"), QStringLiteral("☀\uFE0F"), QStringLiteral("🎯"),
                                  QStringLiteral("🌊")};
        // Seven emoji in three columns give rows of 3, 3 and 1. The width is exactly what three
        // cells and two gaps need, 156 px, so a fourth cell has no room. The current emoji
        // includes its variation selector, which is part of the string being compared.
        auto *grid = new EmojiGrid({.choices = choices,
                                    .current = QStringLiteral("☀\uFE0F"),
                                    .columns = 3,
                                    .width = 3 * 48 + 2 * 6,
                                    .spacing = 6,
                                    .cellSize = 48,
                                    .emojiSize = 24,
                                    .cellColor = AppColors::pageBlack,
                                    .cellBorder = AppColors::lineGrey});
        QWidget *window = showInWindow(grid);
        shoot(window, QStringLiteral("emoji_grid"));
        const QList<QPushButton *> &cells = grid->cells();
        QCOMPARE(cells.size(), choices.size());
        QSignalSpy chosen(grid, &EmojiGrid::chosen);
        for (int i = 0; i < cells.size(); ++i) {
            QPushButton *cell = cells[i];
            QCOMPARE(cell->objectName(), QStringLiteral("MoodEmojiCell"));
            QCOMPARE(cell->property("emoji").toString(), choices[i]);
            // Read in the same loop that clicks the cells, so by the time cell 4 is reached four
            // others have been clicked. It must still be the marked one: a click reports an emoji
            // and does not move the mark.
            QCOMPARE(cell->property("selected").toBool(), i == 4);
            QCOMPARE(cell->size(), QSize(48, 48));
            // Index i % 3 is the top cell of the same column, and 3 * (i / 3) in the next check is
            // the first cell of the same row. For i = 5 these are cells 2 and 3.
            QCOMPARE(cell->x(), cells[i % 3]->x());
            QCOMPARE(cell->y(), cells[3 * (i / 3)]->y());
            if (i % 3 > 0)
                QCOMPARE(cell->x(), cells[i - 1]->x() + 48 + 6);
            if (i >= 3)
                QCOMPARE(cell->y(), cells[i - 3]->y() + 48 + 6);
            QTest::mouseClick(cell, Qt::LeftButton);
            // Checking the count after each click catches a cell that signals twice or not at all,
            // which reading the last signal alone would miss.
            QCOMPARE(chosen.size(), i + 1);
            QCOMPARE(chosen.last().at(0).toString(), choices[i]);
        }
        QVERIFY(cells[4]->styleSheet().contains(AppColors::css(AppColors::accentOrange)));
        QVERIFY(cells[0]->styleSheet().contains(AppColors::css(AppColors::lineGrey)));
        window->close();
    }
};

// Paints its whole area in a colour fixed at construction. Whatever else shows up in a grab,
// inside or around it, must come from a shadow or from another widget.
class SolidBox final : public QWidget {
public:
    explicit SolidBox(QColor colour, QWidget *parent = nullptr) : QWidget(parent), _colour(colour) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _colour); }

private:
    QColor _colour;
};

// A box of one colour that can change it.
class Swatch final : public QWidget {
public:
    explicit Swatch(QColor colour, QWidget *parent = nullptr) : QWidget(parent), _colour(colour) {}
    void setColour(QColor colour)
    {
        _colour = colour;
        // The new colour reaches the screen through this scheduled repaint. The shadow tests rely
        // on it to see whether a change in a child gets past the effect or the underlay.
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _colour); }

private:
    QColor _colour;
};

class ShapeShadowTest : public QObject {
    Q_OBJECT
private slots:
    // A widget with a shadow that only moved shows exactly what it showed, at its new place; one
    // whose child changed shows the change, however often it was drawn before.
    void aMovedWidgetKeepsItsPixelsAndAChangeShows()
    {
        auto *page = new SolidBox(Qt::black);
        page->setFixedSize(300, 160);
        auto *box = new SolidBox(QColor(40, 40, 40), page);
        box->setGeometry(40, 40, 100, 60);
        // The widget takes ownership of the effect. The outline is passed as a function and not as
        // a value, and the false after it selects the outline that is not a quad.
        box->setGraphicsEffect(new ShapeShadowEffect(
            {QColor(255, 0, 0, 200), 8, {0, 2}}, [] { return CornerRadii::all(6); }, false, box));
        auto *swatch = new Swatch(Qt::white, box);
        swatch->setGeometry(20, 20, 30, 20);
        QWidget *window = showInWindow(page);
        QImage before;
        // The comma expression takes a new grab on each attempt and keeps it, so before holds the
        // very picture that passed. The outer parentheses keep the macro from splitting it at the
        // commas. (65, 65) lies in the swatch, which covers x from 60 to 89 and y from 60 to 79.
        QTRY_VERIFY_WITH_TIMEOUT((before = grabImage(page), QColor(before.pixel(65, 65)) == QColor(Qt::white)), 2000);
        // Drawn again (another grab), and again after a move: the same pixels, shifted.
        QCOMPARE(grabImage(page), before);
        box->move(140, 40);
        QTRY_VERIFY_WITH_TIMEOUT(QColor(grabImage(page).pixel(165, 65)) == QColor(Qt::white), 2000);
        const QImage moved = grabImage(page);
        // Widened by 16 px on each side, so the comparison takes in the glow around the box and
        // not just the box. The move was 100 px to the right, hence the shift of the copied area.
        const QRect area = QRect(40, 40, 100, 60).adjusted(-16, -16, 16, 16);
        QCOMPARE(moved.copy(area.translated(100, 0)), before.copy(area));
        // A change inside the moved widget: the next picture shows it.
        swatch->setColour(Qt::green);
        // No waiting is needed, because a grab paints the widgets straight away and the colour is
        // already set. The next check goes through the whole window and maps the point, since the
        // page need not start at the window's corner.
        QCOMPARE(QColor(grabImage(page).pixel(165, 65)), QColor(Qt::green));
        QTRY_VERIFY_WITH_TIMEOUT(QColor(grabImage(window).pixel(page->mapTo(window, QPoint(165, 65)))) ==
                                     QColor(Qt::green),
                                 2000);
        window->close();
    }

    // The shadow put together from corners and stretched edges is the one a whole picture of the
    // outline gives, for every kind of outline the kit uses and for boxes too small to stretch.
    void composedMatchesOnePicture_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<CornerRadii>("radii");
        QTest::addColumn<bool>("quad");
        QTest::addColumn<qreal>("blur");
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("card") << QSizeF(400, 300) << CornerRadii::all(12) << false << 25.0 << 1.0;
        QTest::newRow("button") << QSizeF(352, 48) << CornerRadii::all(12) << false << 16.0 << 1.0;
        QTest::newRow("bubble") << QSizeF(220, 44) << CornerRadii{16, 16, 4, 16} << true << 8.0 << 1.0;
        QTest::newRow("vapor bubble") << QSizeF(180, 90) << CornerRadii{16, 16, 16, 4} << true << 14.0 << 1.0;
        // Two corners of radius 12 need 24 px and the box is 20 px high, so no straight piece is
        // left between them that could be stretched.
        QTest::newRow("too small to stretch")
            << QSizeF(30, 20) << CornerRadii::all(12) << false << 14.0 << 1.0;
        // At a density of 2 the pictures have twice as many pixels each way, which shows up any
        // place where logical and device sizes are mixed.
        QTest::newRow("high density") << QSizeF(200, 100) << CornerRadii::all(12) << false << 16.0 << 2.0;
    }
    void composedMatchesOnePicture()
    {
        QFETCH(QSizeF, size);
        QFETCH(CornerRadii, radii);
        QFETCH(bool, quad);
        QFETCH(qreal, blur);
        QFETCH(qreal, dpr);
        const QColor colour = AppColors::withOpacity(AppColors::accentOrange, 0.35);
        const QImage whole = ShapeShadowEffect::directShadow(size, radii, quad, colour, blur, dpr);
        const QImage composed = ShapeShadowEffect::composedShadow(size, radii, quad, colour, blur, dpr);
        QCOMPARE(composed.size(), whole.size());
        // Keeps the largest difference found in any channel and where it first occurred. The
        // position in the failure message tells a misplaced corner from a misplaced edge.
        int worst = 0;
        QPoint at;
        for (int y = 0; y < whole.height(); ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(whole.constScanLine(y));
            const auto *b = reinterpret_cast<const QRgb *>(composed.constScanLine(y));
            for (int x = 0; x < whole.width(); ++x) {
                const int d =
                    std::max({std::abs(qAlpha(a[x]) - qAlpha(b[x])), std::abs(qRed(a[x]) - qRed(b[x])),
                              std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
                if (d > worst) {
                    worst = d;
                    at = QPoint(x, y);
                }
            }
        }
        // Wide blurs are worked out at half size, so two pictures of different sizes may differ by
        // a rounding step or two; a misplaced corner or edge differs by far more.
        QVERIFY2(worst <= 6,
                 qPrintable(QStringLiteral("%1 apart at %2,%3").arg(worst).arg(at.x()).arg(at.y())));
        // A real shadow: full colour in the middle of a box larger than the blur, nothing at the
        // picture's edge.
        const QRgb middle = whole.pixel(whole.width() / 2, whole.height() / 2);
        // Once the shorter side is more than twice the reach, the centre is farther from all four
        // edges than the blur extends, so it must have the full alpha of the colour. In smaller
        // boxes the blur thins the centre too, and only some coverage can be asked for.
        if (std::min(size.width(), size.height()) > 2 * ShapeShadowEffect::reach(blur))
            QVERIFY(std::abs(qAlpha(middle) - colour.alpha()) <= 2);
        else
            QVERIFY(qAlpha(middle) > 0);
        // Zero at the rim means the shadow has faded out within the picture, so no hard line shows
        // where the picture ends.
        QCOMPARE(qAlpha(whole.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(whole.pixel(whole.width() - 1, whole.height() / 2)), 0);
    }

    // On screen the widget keeps its own pixels; the glow lies around it, fading out within its
    // reach, and the offset moves it.
    void glowsAroundTheWidget()
    {
        auto *page = new SolidBox(Qt::black);
        page->setFixedSize(240, 160);
        auto *box = new SolidBox(Qt::white, page);
        box->setGeometry(80, 50, 80, 40);
        const qreal blur = 12;
        box->setGraphicsEffect(new ShapeShadowEffect(
            {QColor(255, 0, 0, 200), blur, {0, 6}}, [] { return CornerRadii::all(4); }, false, box));
        QWidget *window = showInWindow(page);
        shoot(window, QStringLiteral("shape_shadow"));
        QImage shot;
        // The effect's first frame may come one paint later than the window's.
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = grabImage(window), shot.pixelColor(page->mapTo(window, QPoint(120, 95))).red() > 40),
            2000);
        auto at = [&](int x, int y) { return shot.pixelColor(page->mapTo(window, QPoint(x, y))); };
        // The widget is painted over its shadow. The second point is 1 px in from the box's corner
        // and still white: the outline's radius of 4 shapes the shadow and does not cut the
        // widget.
        QCOMPARE(at(120, 70), QColor(Qt::white));
        QCOMPARE(at(81, 51), QColor(Qt::white));
        // The box covers y from 50 to 89, so both points lie just outside it, the upper one even
        // slightly nearer. Without the offset of 6 px downwards the lower one could not be the
        // brighter.
        const QColor below = at(120, 93);
        const QColor above = at(120, 47);
        QVERIFY2(below.red() > above.red() && below.green() < 10, qPrintable(below.name() + above.name()));
        QVERIFY(at(76, 70).red() > 20);
        const int reach = ShapeShadowEffect::reach(blur);
        // Two pixels past the reach the page must be untouched. To the side that is counted from
        // the box's edge at 80; downwards the offset of 6 is added to the bottom edge at 90.
        QCOMPARE(at(80 - reach - 2, 70), QColor(Qt::black));
        QCOMPARE(at(120, 90 + 6 + reach + 2), QColor(Qt::black));
        // In the box's own coordinates, with the box at (0, 0), the shadow starts at the reach to
        // the left and at the reach less the offset of 6 above; one pixel is conceded at the top.
        // An effect has to announce this area, since Qt works out from it what to repaint.
        QVERIFY(box->graphicsEffect()
                    ->boundingRectFor(QRectF(box->rect()))
                    .contains(QRectF(-reach, 6 - reach + 1, 80, 40)));
        window->close();
    }

    // A glowing widget inside a glowing panel (the sign-in button on its card) keeps its glow.
    void glowInsideAGlowingPanel()
    {
        auto *page = new SolidBox(Qt::black);
        page->setFixedSize(300, 200);
        auto *panel = new SolidBox(QColor(20, 20, 20), page);
        panel->setGeometry(30, 30, 240, 140);
        panel->setGraphicsEffect(new ShapeShadowEffect(
            {QColor(0, 0, 255, 120), 20, {}}, [] { return CornerRadii::all(12); }, false, panel));
        auto *button = new SolidBox(Qt::white, panel);
        // On the page the button covers x from 70 to 229 and y from 70 to 109. The probe at (150,
        // 113) is therefore just below its middle, in the button's glow and still on the panel.
        button->setGeometry(40, 40, 160, 40);
        button->setGraphicsEffect(new ShapeShadowEffect(
            {QColor(255, 0, 0, 200), 12, {0, 4}}, [] { return CornerRadii::all(4); }, false, button));
        QWidget *window = showInWindow(page);
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = grabImage(window),
             shot.pixelColor(page->mapTo(window, QPoint(150, 30 + 40 + 40 + 3))).red() > 40),
            2000);
        const QImage grabbed = grabImage(page);
        shoot(page, QStringLiteral("shape_shadow_nested"));
        // The grab of the page alone goes a different way from that of the window, so the glow is
        // checked in both. Page coordinates apply here directly.
        QVERIFY(QColor(grabbed.pixel(150, 113)).red() > 40);
        // The panel's own glow outside it.
        QVERIFY(QColor(grabbed.pixel(150, 26)).blue() > 10);
        window->close();
    }
};

class ShapeShadowUnderlayTest : public QObject {
    Q_OBJECT
private slots:
    // The underlay paints the shadow the effect paints, to the pixel, and the widget on it keeps
    // its own pixels.
    void paintsWhatTheEffectPaints_data()
    {
        QTest::addColumn<qreal>("blur");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<bool>("quad");
        QTest::newRow("card glow") << 25.0 << QPointF() << false;
        QTest::newRow("button glow") << 16.0 << QPointF(0, 2) << false;
        QTest::newRow("bubble shadow") << 8.0 << QPointF(0, 2) << true;
    }
    void paintsWhatTheEffectPaints()
    {
        QFETCH(qreal, blur);
        QFETCH(QPointF, offset);
        QFETCH(bool, quad);
        const ShapeShadowEffect::Params params{QColor(255, 102, 0, 90), blur, offset};
        const auto radii = [] { return CornerRadii{12, 12, 4, 12}; };
        // Builds the same scene for both ways of drawing, so the shadow is the one thing that can
        // differ. It returns the page and hands out the box through the reference.
        auto page = [](QWidget *&box) {
            auto *p = new SolidBox(Qt::black);
            p->setFixedSize(320, 200);
            box = new SolidBox(QColor(40, 40, 40), p);
            box->setGeometry(70, 50, 180, 90);
            return p;
        };
        QWidget *withEffect = nullptr;
        QWidget *effectPage = page(withEffect);
        withEffect->setGraphicsEffect(new ShapeShadowEffect(params, radii, quad, withEffect));
        QWidget *withUnderlay = nullptr;
        QWidget *underlayPage = page(withUnderlay);
        // The pointer is not kept: the underlay belongs to its widget from here on and goes away
        // with it, as followsItsWidget() checks.
        new ShapeShadowUnderlay(withUnderlay, params, radii, quad);
        QWidget *a = showInWindow(effectPage);
        QWidget *b = showInWindow(underlayPage);
        // Twice: the second paint of a look draws it from one picture.
        for (int round = 0; round < 2; ++round) {
            const QImage expected = grabImage(effectPage);
            const QImage shown = grabImage(underlayPage);
            QCOMPARE(shown, expected);
            QCOMPARE(QColor(shown.pixel(160, 95)), QColor(40, 40, 40));
            // Four pixels below the box some glow must show. Without this the comparison would
            // also hold if neither page had a shadow at all.
            QVERIFY(qRed(shown.pixel(160, 50 + 90 + 4)) > 0);
        }
        a->close();
        b->close();
    }

    // It follows its widget: into a parent, to its place and size, hidden and shown, stacked just
    // beneath it when something is raised between them, and away with it.
    void followsItsWidget()
    {
        auto *target = new SolidBox(Qt::white);
        auto *underlay = new ShapeShadowUnderlay(target, {QColor(255, 0, 0, 200), 10, {0, 4}},
                                                 [] { return CornerRadii::all(4); });
        QCOMPARE(ShapeShadowUnderlay::of(target), underlay);
        // The target has no parent yet, so there is nothing to lie on: the underlay waits without
        // a parent and hidden.
        QVERIFY(!underlay->parentWidget());
        QVERIFY(underlay->isHidden());

        auto *page = new SolidBox(Qt::black);
        page->setFixedSize(300, 200);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(50, 50, 50, 50);
        QWidget *window = showInWindow(page);
        layout->addWidget(target);
        // Adding a widget to a layout moves it into the page at once, but showing it is left to a
        // queued call, so the test has to let the event loop run.
        QTRY_VERIFY(target->isVisible());
        QCOMPARE(underlay->parentWidget(), page);
        QVERIFY(underlay->isVisible());
        const int reach = ShapeShadowEffect::reach(10);
        // Worked out from the target's geometry at the moment of the call, so the same helper
        // serves after each move. The area joins the box with its shadow, shifted by 4 and widened
        // by the reach.
        auto expected = [&] {
            const QRect box = target->geometry();
            return box.united(box.translated(0, 4).adjusted(-reach, -reach, reach, reach));
        };
        QCOMPARE(underlay->geometry(), expected());
        // A reference to the live list, so the later checks see the new order without asking
        // again. Siblings are stacked in the order of this list, the first one lowest, so the
        // underlay must come directly before its target.
        const QObjectList &order = page->children();
        QCOMPARE(order.indexOf(underlay) + 1, order.indexOf(target));

        // Four different margins change both the place and the size of the target. The layout
        // applies them on a later event, hence the waiting comparison.
        layout->setContentsMargins(20, 30, 40, 10);
        QTRY_COMPARE(underlay->geometry(), expected());
        target->hide();
        QVERIFY(underlay->isHidden());
        target->show();
        QVERIFY(underlay->isVisible());

        auto *between = new SolidBox(Qt::blue, page);
        between->setGeometry(0, 0, 10, 10);
        between->show();
        // Sends the target to the bottom of the stack, below its own underlay. The underlay has to
        // move beneath it again, or the shadow would be painted over the widget.
        target->lower();
        QCOMPARE(order.indexOf(underlay) + 1, order.indexOf(target));
        // Mouse and focus pass it by.
        QVERIFY(underlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(underlay->focusPolicy(), Qt::NoFocus);

        // Moved to another parent with its widget.
        auto *other = new QWidget(page);
        other->setGeometry(0, 0, 300, 200);
        other->show();
        target->setParent(other);
        target->setGeometry(30, 30, 100, 40);
        // setParent() hides a widget, so it has to be shown again, and the underlay must follow
        // through the hiding, the new parent and the showing.
        target->show();
        QCOMPARE(underlay->parentWidget(), other);
        QCOMPARE(underlay->geometry(), expected());
        QVERIFY(underlay->isVisible());

        // A QPointer turns null when its object is destroyed, so it can be tested after the
        // deletion, where the plain pointer could no longer be used.
        QPointer<ShapeShadowUnderlay> gone(underlay);
        delete target;
        QVERIFY(!gone);
        window->close();

        // Deleted with a parent that holds both.
        auto *holder = new QWidget;
        auto *inside = new SolidBox(Qt::white, holder);
        QPointer<ShapeShadowUnderlay> second(
            new ShapeShadowUnderlay(inside, {Qt::red, 8, {}}, [] { return CornerRadii::all(2); }));
        QCOMPARE(second->parentWidget(), holder);
        // Target and underlay are both children of the holder, so its destructor reaches both
        // while the target also takes its underlay with it. Whichever goes first, the other must
        // not delete it a second time.
        delete holder;
        QVERIFY(!second);
    }

    // A glowing button inside a glowing panel keeps its glow, and the panel's lies outside it; a
    // change inside the panel repaints that change, not the rest of the panel.
    void changesInsideLeaveTheShadowAndShadowsNest()
    {
        auto *page = new SolidBox(Qt::black);
        page->setFixedSize(300, 200);
        auto *panel = new SolidBox(QColor(20, 20, 20), page);
        panel->setGeometry(30, 30, 240, 140);
        new ShapeShadowUnderlay(panel, {QColor(0, 0, 255, 120), 20, {}}, [] { return CornerRadii::all(12); });
        auto *button = new SolidBox(Qt::white, panel);
        button->setGeometry(40, 40, 160, 40);
        new ShapeShadowUnderlay(button, {QColor(255, 0, 0, 200), 12, {0, 4}},
                                [] { return CornerRadii::all(4); });
        auto *swatch = new Swatch(Qt::white, panel);
        // On the page the swatch covers x from 40 to 59 and y from 140 to 159, clear of the
        // button, which ends at x = 229 and y = 109. Repainting the swatch therefore gives no
        // reason of its own to repaint the button.
        swatch->setGeometry(10, 110, 20, 20);
        QWidget *window = showInWindow(page);
        QTRY_VERIFY(QColor(grabImage(window).pixel(page->mapTo(window, QPoint(150, 113)))).red() > 40);
        const QImage grabbed = grabImage(page);
        QVERIFY(QColor(grabbed.pixel(150, 113)).red() > 40);
        QVERIFY(QColor(grabbed.pixel(150, 26)).blue() > 10);
        QCOMPARE(QColor(grabbed.pixel(150, 90)), QColor(Qt::white));

        // Through a picture of the panel, the button would be painted again with it.
        const EventTally buttonPaints(button);
        // Both tallies start only now, after the grabs above, because a grab paints the button as
        // well.
        const EventTally swatchPaints(swatch);
        swatch->setColour(Qt::green);
        QTRY_VERIFY(swatchPaints.count > 0);
        // Lets paints that are still waiting arrive before the button's count is read; zero would
        // otherwise prove little. The grab in the last check has to come after that, since it
        // paints everything.
        QCoreApplication::processEvents();
        QCOMPARE(buttonPaints.count, 0);
        QCOMPARE(QColor(grabImage(page).pixel(swatch->mapTo(page, QPoint(5, 5)))), QColor(Qt::green));
        window->close();
    }
};

class ImageLoaderTest : public QObject {
    Q_OBJECT
private slots:
    void allowedAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("service host") << "https://chat.korvelin.de/media/a.png" << "chat.korvelin.de" << true;
        QTest::newRow("host case") << "https://CHAT.korvelin.de/a.png" << "chat.korvelin.de" << true;
        QTest::newRow("explicit 443") << "https://chat.korvelin.de:443/a.png" << "chat.korvelin.de" << true;
        QTest::newRow("http") << "http://chat.korvelin.de/a.png" << "chat.korvelin.de" << false;
        QTest::newRow("other host") << "https://evil.example/a.png" << "chat.korvelin.de" << false;
        // The allowed host is only the beginning of this longer name, so the host has to be
        // compared as a whole and not by its start.
        QTest::newRow("suffix trick") << "https://chat.korvelin.de.evil.example/a.png" << "chat.korvelin.de" << false;
        QTest::newRow("user info") << "https://x@chat.korvelin.de/a.png" << "chat.korvelin.de" << false;
        QTest::newRow("other port") << "https://chat.korvelin.de:8443/a.png" << "chat.korvelin.de" << false;
        // The allowed host may carry a port, which then has to match exactly. In the next row the
        // address names no port, which means 443 for https, and that is not 8443.
        QTest::newRow("dev service port") << "https://localhost:8443/a.png" << "localhost:8443" << true;
        QTest::newRow("dev service default port") << "https://localhost/a.png" << "localhost:8443" << false;
        QTest::newRow("file") << "file:///etc/passwd" << "localhost:8443" << false;
        QTest::newRow("not a url") << "::" << "localhost:8443" << false;
    }
    void allowedAddresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(bool, allowed);
        QCOMPARE(NetworkImageLoader::isAllowed(QUrl(url), host), allowed);
    }

    // A refused address fails without touching the network, and never inside load().
    void refusedAddressFailsLater()
    {
        QNetworkAccessManager network;
        int asked = 0;
        // The loader gets a function that returns the network manager and not the manager itself,
        // so the counter can show whether it was ever asked for.
        NetworkImageLoader loader(
            [&] {
                ++asked;
                return &network;
            },
            QStringLiteral("chat.korvelin.de"));
        QObject context;
        int calls = 0;
        bool failed = false;
        loader.load(QUrl(QStringLiteral("http://evil.example/a.png")), &context, [&](std::optional<QImage> image) {
            ++calls;
            failed = !image;
        });
        // Still zero after load() has returned: even an immediate refusal is delivered through the
        // event loop, so a caller can finish its own setup before the callback runs. An empty
        // optional stands for failure.
        QCOMPARE(calls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30000);
        QVERIFY(failed);
        // The address is turned down before a network manager is even requested.
        QCOMPARE(asked, 0);

        // A destroyed context is not called back.
        auto *gone = new QObject;
        loader.load(QUrl(QStringLiteral("http://evil.example/b.png")), gone, [&](std::optional<QImage>) { ++calls; });
        // The context is deleted between the request and its delivery. The event loop then runs
        // once, and the count must stay at the 1 left by the first request.
        delete gone;
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }
};

// The test classes are defined in a .cpp file, so the meta-object code that Q_OBJECT calls for
// comes from the .moc include at the very end, where all the classes are complete.
KORVELIN_TEST(ThemeTest)
KORVELIN_TEST(AvatarTileTest)
KORVELIN_TEST(GlassTest)
KORVELIN_TEST(EmojiGridTest)
KORVELIN_TEST(ShapeShadowTest)
KORVELIN_TEST(ShapeShadowUnderlayTest)
KORVELIN_TEST(ImageLoaderTest)
#include "common_test.moc"
