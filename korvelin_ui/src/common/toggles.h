#pragma once
// The kit's on/off switch and radio mark. Both show a value that their owner holds: a click
// only reports the wish (clicked()), and the owner redraws them with the value it then has, so a
// switch never shows a state that the service behind it has not confirmed.

#include <QAbstractButton>
#include <QColor>

namespace korvelin::ui {

// A 40 x 22 switch: a rounded track and a round thumb, at the right and in the active colour
// when on; grey when off; faded while disabled.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn)
public:
    explicit ToggleSwitch(bool on, QColor activeColor, QWidget *parent = nullptr);

    [[nodiscard]] bool isOn() const { return _on; }
    void setOn(bool on);
    [[nodiscard]] QColor activeColor() const { return _active; }
    [[nodiscard]] QSize sizeHint() const override { return {40, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _on;
    QColor _active;
};

// A round radio mark of 20 px: a ring, filled in the middle when selected.
class RadioMark : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected)
public:
    explicit RadioMark(bool selected, QColor color, QWidget *parent = nullptr);

    [[nodiscard]] bool isSelected() const { return _selected; }
    void setSelected(bool selected);
    [[nodiscard]] QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _selected;
    QColor _color;
};

} // namespace korvelin::ui
