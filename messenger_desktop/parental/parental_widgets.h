#pragma once
// The building blocks of the parental controls page and its dialogs: the terminal prompt field
// ("> " in green), the PIN field with its eye and counter, the chips of a list and the
// section panel. View state only; what they report leaves through signals and callbacks.

#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "page_parts/setting_row.h"
#include "page_parts/time_box.h"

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

// The panel of one section: its icon in orange, "// " and the title in bold green, then the rows,
// with thin dividers between them.
[[nodiscard]] QWidget *sectionPanel(ui::IconKind icon, const QString &title, const QList<QWidget *> &rows);

} // namespace korvelin::parental
