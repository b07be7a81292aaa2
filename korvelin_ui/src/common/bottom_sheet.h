#pragma once
// A modal sheet rising from the bottom of the window: the surface colour with rounded top corners
// and a grab handle, an optional title and a column of entries (an icon and a label each). A tap
// on an entry closes the sheet first and then runs the entry's action, so the action may open
// the next dialog; closing the sheet otherwise runs nothing. The sheet deletes itself when closed.

#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QList>

#include <functional>

class QVBoxLayout;

namespace korvelin::ui {

// One entry of a sheet or a menu: a 20 px icon and the label, both in `color`, on a full-width
// row that tints itself under the pointer.
class ActionEntry final : public QAbstractButton {
    Q_OBJECT
public:
    ActionEntry(const QIcon &icon, const QString &text, const QColor &color, int height,
                QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QColor color() const { return _color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
};

class BottomSheet : public QDialog {
    Q_OBJECT
public:
    // `cornerRadius`: the top corners' radius.
    explicit BottomSheet(qreal cornerRadius, QWidget *parent = nullptr);

    // A bold orange line above the entries.
    void setTitle(const QString &title);
    // One entry: a 20 px icon and the label in `color`; `objectName` names the entry's button.
    QAbstractButton *addEntry(const QIcon &icon, const QString &text, const QColor &color,
                              const QString &objectName, std::function<void()> action);
    // Any other content below the entries (the sheet takes ownership).
    void addContent(QWidget *content);

    // Opens the sheet modal at the bottom of `context`'s window, at most 640 px wide, and returns
    // at once.
    void openAt(QWidget *context);

    [[nodiscard]] QStringList entryTexts() const;
    // The entry with this text, or none.
    [[nodiscard]] QAbstractButton *entry(const QString &text) const;
    [[nodiscard]] qreal cornerRadius() const { return _radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _radius;
    QVBoxLayout *_column;
    QList<QAbstractButton *> _entries;
};

} // namespace korvelin::ui
