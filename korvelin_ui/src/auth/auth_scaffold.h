#pragma once
// The frame of the sign-in, registration and recovery pages: the grid background, the brand
// mark, the product word, the page's card and the signature line.

#include <QLabel>
#include <QImage>
#include <QWidget>

#include <vector>

class QPainter;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace korvelin::ui {

// The background grid: 1 px lines every 28 px in accent orange at 3 %. Also behind the chat area.
class AuthGridPainter {
public:
    static constexpr int spacing = 28;
    // Every multiple of the spacing below `extent`, from 0.
    [[nodiscard]] static std::vector<int> linePositions(int extent);
    static void paint(QPainter &painter, const QSize &size);
    // The whole page background: page black under the grid.
    static void paintPage(QPainter &painter, const QSize &size);

private:
    [[nodiscard]] static QImage tile();
};

// "made mit ♥ aus der Virelde", read as "made mit Liebe aus der Virelde".
class VireldeSignature : public QLabel {
    Q_OBJECT
public:
    explicit VireldeSignature(QWidget *parent = nullptr);
};

class AuthScaffold : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `child` and `leading`.
    AuthScaffold(const QString &title, const QString &subtitle, QWidget *child, QWidget *leading = nullptr,
                 QWidget *parent = nullptr);

    [[nodiscard]] QWidget *child() const { return _child; }
    [[nodiscard]] QWidget *leading() const { return _leading; }
    [[nodiscard]] QWidget *brandMark() const { return _brand; }
    [[nodiscard]] QLabel *productWord() const { return _product; }
    [[nodiscard]] QLabel *subtitleLabel() const { return _subtitle; }
    // Room kept free under the signature line, for a part of the page that comes and goes (an
    // error line): the page keeps it while that part is hidden and gives it up while it shows, so
    // the column keeps its height and the card, centred on the page, does not move. 0 at first.
    void setReservedHeight(int height);
    [[nodiscard]] int reservedHeight() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_child;
    QWidget *_leading;
    QWidget *_brand;
    QLabel *_product;
    QLabel *_subtitle;
    QScrollArea *_scroll;
    QVBoxLayout *_column;
    QSpacerItem *_reserve;
};

} // namespace korvelin::ui
