#pragma once
// The frame of the sign-in, registration and recovery pages: the grid background, the brand
// mark, the product word, the page's card and the signature line.

#include <QLabel>
#include <QImage>
#include <QWidget>

#include <memory>
#include <vector>

class QPainter;
class QScrollArea;
class QSpacerItem;
class QTextLayout;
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

// "made mit ♥ aus der Virelde", read as "made mit Liebe aus der Virelde": grey, its heart in
// orange from the symbol font, centred on one line.
//
// One line laid out once with the heart's own format, as a rich-text label would lay it out: a
// label would build a whole text document and its HTML parser for these 26 characters on the
// first page of every start.
class VireldeSignature : public QWidget {
    Q_OBJECT
public:
    explicit VireldeSignature(QWidget *parent = nullptr);
    ~VireldeSignature() override;

    [[nodiscard]] static QString text();
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layOut();

    std::unique_ptr<QTextLayout> _layout;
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
