/*
 * Shows the service's personas as rows and turns clicks into calls on the service. A click changes
 * no row directly: switchPersona() or deletePersona() alters the service, its changed signal runs
 * rebuild(), and that creates all rows anew through buildRow(). Deleting takes a detour through a
 * dialog, which calls the service only on confirmation. Since rows are replaced at each change,
 * handlers keep copies of the persona or its id.
 */
#include "personas/manage_personas_screen.h"

#include "common/avatar_tile.h"
#include "common/glass_dialog.h"
#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "personas/persona_service.h"
#include "theme/app_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// A whole persona row that can be tapped; it only draws what it holds.
class PersonaRowButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is needed to create the row
    // at all. It stays empty because the child widgets paint themselves.
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

ManagePersonasScreen::ManagePersonasScreen(PersonaService &service, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _service(service), _onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("ManagePersonasScreen"));
    setPageGround(this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(pageTitleBar(QStringLiteral("Personas verwalten"), QStringLiteral("ManagePersonasBack"), [this] {
        if (_onClose)
            _onClose();
    }));
    _listHost = new QVBoxLayout;
    _listHost->setContentsMargins(0, 0, 0, 0);
    page->addLayout(_listHost, 1);
    // _listHost must exist before the first rebuild(), which puts the list into it. Later rebuilds
    // replace only that list, so the title bar stays in place.
    connect(&_service, &PersonaService::changed, this, &ManagePersonasScreen::rebuild);
    rebuild();
}

void ManagePersonasScreen::rebuild()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // Asking for the current persona, not just a stored id, includes the service's fallback: if
    // the stored id matches nothing, the first persona is returned and its row is marked here.
    const QString currentId = _service.getCurrentPersona().id();
    for (const Persona &persona : _service.getPersonas())
        column->addWidget(buildRow(persona, persona.id() == currentId));
    column->addStretch(1);
    swapShown(_listHost, _list, scrollingColumn(content));
}

QWidget *ManagePersonasScreen::buildRow(const Persona &persona, bool current)
{
    auto *row = new PersonaRowButton;
    row->setObjectName(QStringLiteral("PersonaRow"));
    row->setProperty("personaId", persona.id());
    row->setProperty("name", persona.name());
    row->setProperty("current", current);
    row->setAccessibleName(persona.name());
    row->setCursor(current ? Qt::ArrowCursor : Qt::PointingHandCursor);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 12, 16, 12);
    line->setSpacing(16);
    line->addWidget(new AvatarTile({.size = 48,
                                    .name = persona.name(),
                                    .backgroundColor = QColor::fromRgba(persona.color()),
                                    .foregroundColor = QColor(Qt::white)}));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(plainLabel(persona.name(), AppTheme::textStyle(16, QFont::Bold), AppColors::accentOrange));
    QLabel *status = plainLabel(persona.status().isEmpty() ? QStringLiteral("Kein Status") : persona.status(),
                                AppTheme::textStyle(13), AppColors::textGrey);
    status->setObjectName(QStringLiteral("PersonaStatus"));
    texts->addWidget(status);
    line->addLayout(texts, 1);
    // The current row gets neither a delete button nor a click handler: the service refuses to
    // delete the persona whose id is stored as current, and switching to it would change nothing.
    if (current) {
        QLabel *badge = plainLabel(QStringLiteral("Aktiv"), AppTheme::textStyle(11, QFont::Bold), AppColors::accentOrange);
        badge->setObjectName(QStringLiteral("PersonaActiveBadge"));
        // %1 stands twice in the sheet, so the first argument colours both text and border; the
        // second is the same orange at 0.12 opacity for the fill.
        badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %1; border-radius: 6px;"
                                            " padding: 3px 8px;")
                                 .arg(AppColors::css(AppColors::accentOrange),
                                      AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.12))));
        line->addWidget(badge, 0, Qt::AlignVCenter);
    } else {
        QToolButton *remove = iconButton(IconKind::deleteOutline, AppColors::alertRed, QStringLiteral("PersonaDelete"), 22);
        remove->setProperty("personaId", persona.id());
        remove->setToolTip(QStringLiteral("Löschen"));
        remove->setAccessibleName(QStringLiteral("Persona löschen"));
        // The lambda holds its own Persona, because the parameter refers to an element of the
        // service's list, which may have changed by the time of the click.
        connect(remove, &QToolButton::clicked, this, [this, persona] { _confirmDelete(persona); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        const QString id = persona.id();
        connect(row, &QAbstractButton::clicked, this, [this, id] { _service.switchPersona(id); });
    }
    GlassPanel::Params look;
    if (current)
        look.borderColor = AppColors::accentOrange;
    // The panel wraps the finished row and is what goes into the column, so the orange border for
    // the current persona is set on it and not on the button.
    auto *panel = new GlassPanel(row, look);
    panel->setObjectName(QStringLiteral("PersonaPanel"));
    return panel;
}

void ManagePersonasScreen::_confirmDelete(const Persona &persona)
{
    QLabel *text = GlassDialog::textContent(QStringLiteral("Sind Sie sicher, dass Sie \"") + persona.name() +
                                                QStringLiteral("\" löschen möchten?"),
                                            AppColors::accentOrange, 14);
    text->setObjectName(QStringLiteral("PersonaDeleteText"));
    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    cancel->setObjectName(QStringLiteral("PersonaDeleteCancel"));
    QPushButton *confirm = GlassDialog::destructiveButton(QStringLiteral("Löschen"));
    confirm->setObjectName(QStringLiteral("PersonaDeleteConfirm"));
    // The page is the parent, not the row, so the dialog outlives the rebuild that its own
    // confirmation sets off.
    auto *dialog = new GlassDialog(QStringLiteral("Persona löschen"), text, {cancel, confirm}, AppColors::alertRed,
                                   std::nullopt, this);
    dialog->setObjectName(QStringLiteral("PersonaDeleteDialog"));
    // A new dialog is made for each question, so accept and reject both have to free it; otherwise
    // closed ones would pile up under the page until it goes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // open() returns at once, and the persona reference may be gone when the answer comes, so the
    // id is copied. On confirmation the service deletes first and the list is rebuilt, then the
    // dialog closes. It closes too if the service refuses because that persona has become current
    // meanwhile.
    const QString id = persona.id();
    connect(confirm, &QPushButton::clicked, dialog, [this, dialog, id] {
        _service.deletePersona(id);
        dialog->accept();
    });
    dialog->open();
}

} // namespace korvelin
