/*
 * Keeps the personas in insertion order together with the id of the current one. Changes to either
 * are made in place and then announced by changed, so listeners that read back during the signal
 * already see the new state.
 */
#include "personas/persona_service.h"

#include "services/session_service.h"

#include <algorithm>

namespace korvelin {

Q_LOGGING_CATEGORY(lcPersonas, "korvelin.personas")

PersonaService::PersonaService(QList<Persona> personas, QString currentPersonaId, QObject *parent)
    : QObject(parent), _personas(std::move(personas)), _currentPersonaId(std::move(currentPersonaId))
{
    // The list is never empty, so there is always a current persona.
    if (_personas.isEmpty())
        _personas = Persona::defaultPersonas();
}

void PersonaService::attachSessionService(SessionService *session) { _session = session; }

SessionService *PersonaService::sessionService() const { return _session; }

Persona PersonaService::getCurrentPersona() const
{
    const auto it = std::find_if(_personas.cbegin(), _personas.cend(),
                                 [this](const Persona &p) { return p.id() == _currentPersonaId; });
    // An id that matches no persona falls back to the first in the list; the stored id itself is
    // left as it is.
    return it != _personas.cend() ? *it : _personas.first();
}

void PersonaService::addPersona(const Persona &persona)
{
    _personas.append(persona);
    qCInfo(lcPersonas).noquote() << QStringLiteral("PersonaService: added persona ") + persona.name();
    emit changed();
}

void PersonaService::switchPersona(const QString &id)
{
    const bool known =
        std::any_of(_personas.cbegin(), _personas.cend(), [&id](const Persona &p) { return p.id() == id; });
    // An unknown id leaves the choice alone and sends no signal, while choosing the current
    // persona again still does.
    if (!known)
        return;
    _currentPersonaId = id;
    qCInfo(lcPersonas).noquote() << QStringLiteral("PersonaService: switched to ") + id;
    emit changed();
}

void PersonaService::deletePersona(const QString &id)
{
    if (id == _currentPersonaId) {
        qCInfo(lcPersonas) << "PersonaService: cannot delete current persona";
        return;
    }
    // Removes every entry with this id; when none matches, the list stays the same but changed is
    // still emitted.
    _personas.removeIf([&id](const Persona &p) { return p.id() == id; });
    qCInfo(lcPersonas).noquote() << QStringLiteral("PersonaService: deleted persona ") + id;
    emit changed();
}

} // namespace korvelin
