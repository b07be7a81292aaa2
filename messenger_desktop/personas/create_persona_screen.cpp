/*
 * Builds the form for a new persona and hands the result to the service. Typing a name and picking
 * a swatch both end in redraw(), which derives the preview, the save button and the swatch marks
 * from the name field and _selectedColor. save() reads the same two plus the status field, adds
 * the persona and then closes through the callback. Nothing reaches the service before that.
 */
#include "personas/create_persona_screen.h"

#include "common/flow_layout.h"
#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "personas/persona_service.h"
#include "personas/persona_widgets.h"
#include "util/timestamp.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

CreatePersonaScreen::CreatePersonaScreen(PersonaService &service, const Clock &clock, std::function<void()> onClose,
                                         QWidget *parent)
    : QWidget(parent),
      _service(service),
      _clock(clock),
      _onClose(std::move(onClose)),
      _selectedColor(QColor::fromRgba(Persona::predefinedColors().first()))
{
    setObjectName(QStringLiteral("CreatePersonaScreen"));
    setPageGround(this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(pageTitleBar(QStringLiteral("Neue Persona"), QStringLiteral("CreatePersonaBack"), [this] {
        if (_onClose)
            _onClose();
    }));

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    _preview = new PersonaPreview;
    column->addWidget(_preview, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    column->addWidget(sectionTitle(QStringLiteral("NAME")));
    _nameController = formField(QStringLiteral("z.B. Arbeit, Familie, Freunde"), QStringLiteral("PersonaNameField"));
    column->addWidget(_nameController);
    column->addSpacing(16);
    column->addWidget(sectionTitle(QStringLiteral("STATUS")));
    _statusController = formField(QStringLiteral("z.B. Arbeite..."), QStringLiteral("PersonaStatusField"));
    column->addWidget(_statusController);
    column->addSpacing(16);

    column->addWidget(sectionTitle(QStringLiteral("FARBE")));
    auto *swatches = new QWidget;
    auto *flow = new FlowLayout(swatches, 12, 12);
    flow->setContentsMargins(8, 8, 8, 8);
    for (const QRgb rgba : Persona::predefinedColors()) {
        const QColor color = QColor::fromRgba(rgba);
        auto *swatch = new ColorSwatch(color, color == _selectedColor);
        // The loop's colour is captured by value, since the click comes long after the loop
        // variable is gone.
        connect(swatch, &QAbstractButton::clicked, this, [this, color] { choose(color); });
        flow->addWidget(swatch);
        _swatches << swatch;
    }
    column->addWidget(swatches);
    column->addSpacing(24);

    _save = wideButton(QStringLiteral("Persona speichern"), QStringLiteral("PersonaSave"));
    connect(_save, &QPushButton::clicked, this, &CreatePersonaScreen::save);
    column->addWidget(_save);
    column->addStretch(1);
    page->addWidget(scrollingColumn(content), 1);

    // Connected only once the preview, swatches and save button exist, because redraw() touches
    // all of them. The direct call below sets the opening state: an empty name gives "?" and a
    // disabled button.
    connect(_nameController, &QLineEdit::textChanged, this, &CreatePersonaScreen::redraw);
    redraw();
    _nameController->setFocus();
}

void CreatePersonaScreen::redraw()
{
    const QString name = _nameController->text();
    _preview->display(Persona::previewInitial(name), _selectedColor);
    _save->setEnabled(Persona::canSave(name));
    // The predefined colours all differ, so exactly one swatch matches and the former choice loses
    // its mark in the same pass.
    for (ColorSwatch *swatch : _swatches)
        swatch->setChosen(swatch->color() == _selectedColor);
}

void CreatePersonaScreen::choose(const QColor &color)
{
    _selectedColor = color;
    redraw();
}

void CreatePersonaScreen::save()
{
    if (!Persona::canSave(_nameController->text()))
        return;
    // The clock's milliseconds become the id in decimal, so a reading of 1500 gives "1500". Name
    // and status are stored trimmed, while the preview uses the raw text: " Max" previews a blank
    // but is saved as "Max".
    const Persona persona(QString::number(_clock.now().millis()), _nameController->text().trimmed(),
                          _selectedColor.rgba(), _statusController->text().trimmed());
    _service.addPersona(persona);
    if (_onClose)
        _onClose();
}

} // namespace korvelin
