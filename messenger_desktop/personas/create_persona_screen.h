#pragma once
// The page of "/create-persona": a name, a status and one of the eight colours make a new
// persona of PersonaService. The preview and the save button follow the name as it is typed;
// "Persona speichern" is enabled only while the trimmed name is not empty.
//
// GUI thread. The service and the clock are not owned and outlive the page; the typed input
// lives as long as the page, and leaving by the back arrow discards it.

#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace korvelin {

class Clock;
class ColorSwatch;
class PersonaPreview;
class PersonaService;

class CreatePersonaScreen : public QWidget {
    Q_OBJECT
public:
    // onClose: the back arrow and the end of a save (the router's close).
    CreatePersonaScreen(PersonaService &service, const Clock &clock, std::function<void()> onClose,
                        QWidget *parent = nullptr);

    [[nodiscard]] QColor selectedColor() const { return _selectedColor; }

private:
    void redraw();
    void choose(const QColor &color);
    void save();

    PersonaService &_service;
    const Clock &_clock;
    std::function<void()> _onClose;
    QLineEdit *_nameController = nullptr;
    QLineEdit *_statusController = nullptr;
    QColor _selectedColor;
    PersonaPreview *_preview = nullptr;
    QList<ColorSwatch *> _swatches;
    QPushButton *_save = nullptr;
};

} // namespace korvelin
