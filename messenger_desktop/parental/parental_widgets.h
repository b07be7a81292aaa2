#pragma once
// The building blocks of the parental controls page and its dialogs: the terminal prompt field
// ("> " in green), the PIN field with its eye and counter, the chips of a list, the tappable
// setting row, the time box and the section panel. View state only; what they report leaves
// through signals and callbacks.

#include "screens/page_frame.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace korvelin::ui {
enum class IconKind;
class FlowLayout;
} // namespace korvelin::ui

namespace korvelin::parental {

// A framed line with the green prompt "> " before green text, and room for a control at its end.
class PromptField : public QFrame {
    Q_OBJECT
public:
    explicit PromptField(const QString &hint, QWidget *parent = nullptr);

    [[nodiscard]] QLineEdit *lineEdit() const { return _edit; }
    // Adds a control after the text (an eye, a plus).
    void addTrailing(QWidget *widget);

private:
    QLineEdit *_edit;
};

// The PIN's field: at most 6 characters with a counter below, hidden as "•" until the eye
// shows it; each new field starts empty and hidden.
class PinInput : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxLength = 6;

    PinInput(const QString &hint, const QString &objectPrefix, QWidget *parent = nullptr);

    [[nodiscard]] QLineEdit *lineEdit() const { return _field->lineEdit(); }
    [[nodiscard]] bool isObscured() const { return _obscured; }
    void setObscured(bool obscured);

private:
    void updateCounter();

    PromptField *_field;
    QToolButton *_eye;
    QLabel *_counter;
    bool _obscured = true;
};

// Entries as chips that wrap onto further lines, each with a red delete mark.
class ChipList : public QWidget {
    Q_OBJECT
public:
    ChipList(QColor textColor, QWidget *parent = nullptr);

    void setEntries(const QStringList &entries);
    [[nodiscard]] const QStringList &entries() const { return _entries; }

signals:
    // The delete mark of the entry at `index` was pressed.
    void removeRequested(int index);

private:
    QColor _textColor;
    QStringList _entries;
    ui::FlowLayout *_flow;
};

// A whole row that can be tapped: an optional leading control, a title with an optional line
// below it, and an optional trailing control. Tapping anywhere emits clicked(); a control of
// the row that is a button reports its own clicks.
class SettingRow : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString subtitle READ subtitle)
public:
    struct Look {
        QString title;
        QString subtitle;
        QColor titleColor;
        QColor subtitleColor;
    };
    explicit SettingRow(const Look &look, QWidget *parent = nullptr);

    void setLeading(QWidget *widget);
    void setTrailing(QWidget *widget);
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QLabel *subtitleLabel() const { return _subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_subtitle = nullptr;
    QWidget *_leading = nullptr;
    QWidget *_trailing = nullptr;
};

// A dark framed box with a small grey label above a time in large bold orange digits; the whole
// box can be tapped.
class TimeBox : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString time READ time)
public:
    TimeBox(const QString &label, const QString &time, QWidget *parent = nullptr);

    [[nodiscard]] QString time() const { return _time; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _label;
    QString _time;
};

// The panel of one section: its icon in orange, "// " and the title in bold green, then the rows,
// with thin dividers between them.
[[nodiscard]] QWidget *sectionPanel(ui::IconKind icon, const QString &title, const QList<QWidget *> &rows);

// A plain panel of the kit around `content`, padded.
[[nodiscard]] QWidget *panelAround(QWidget *content);

} // namespace korvelin::parental
