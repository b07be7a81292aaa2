#pragma once
// The coloured squares of the persona pages: the create page's preview of the persona (its
// colour with the letter in the middle, an orange frame and a glow in its colour) and a colour
// swatch to choose (a white frame, a glow and a white check mark while chosen). View state
// only; a swatch reports a tap through clicked().

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

namespace korvelin {

class PersonaPreview : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString initial READ initial)
    Q_PROPERTY(QString color READ colorName)
public:
    explicit PersonaPreview(QWidget *parent = nullptr);

    void display(const QString &initial, const QColor &color);
    [[nodiscard]] QString initial() const { return _initial; }
    [[nodiscard]] QString colorName() const { return _color.name(QColor::HexArgb); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _initial;
    QColor _color;
};

class ColorSwatch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString color READ colorName)
    Q_PROPERTY(bool chosen READ isChosen)
public:
    static constexpr int edge = 48;

    ColorSwatch(const QColor &color, bool chosen, QWidget *parent = nullptr);

    [[nodiscard]] QColor color() const { return _color; }
    [[nodiscard]] QString colorName() const { return _color.name(QColor::HexArgb); }
    [[nodiscard]] bool isChosen() const { return _chosen; }
    void setChosen(bool chosen);
    [[nodiscard]] QSize sizeHint() const override { return {edge, edge}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
    bool _chosen;
};

} // namespace korvelin
