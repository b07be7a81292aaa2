#pragma once
// The personas of the run and the current one, in memory only: every start begins with the
// three default personas and "arbeit" current; signing in or out does not touch them. The
// current persona is never removed and the current id only moves to an id in the list, so the
// list is never empty. Every change notifies (changed()), so the management page shows it at
// once.
//
// Made by the application root, kept for the whole run and not disposed. GUI thread only.

#include "personas/persona.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcPersonas)

class SessionService;

class PersonaService : public QObject {
    Q_OBJECT
public:
    explicit PersonaService(QList<Persona> personas = Persona::defaultPersonas(),
                            QString currentPersonaId = QStringLiteral("arbeit"), QObject *parent = nullptr);

    // Keeps the session service (not owned); no persona operation depends on it.
    void attachSessionService(SessionService *session);
    [[nodiscard]] SessionService *sessionService() const;

    // A copy of the list in order; later changes do not reach a copy already handed out.
    [[nodiscard]] QList<Persona> getPersonas() const { return _personas; }
    // The persona with the current id; when none has it, the first of the list.
    [[nodiscard]] Persona getCurrentPersona() const;
    [[nodiscard]] const QString &currentPersonaId() const { return _currentPersonaId; }

    // Appends it, without any check for a repeated id or name.
    void addPersona(const Persona &persona);
    // Makes the persona with this id current; an unknown id changes nothing and notifies nobody.
    void switchPersona(const QString &id);
    // Removes every persona with this id, unless it is the current one (then nothing changes).
    void deletePersona(const QString &id);

signals:
    void changed();

private:
    QList<Persona> _personas;
    QString _currentPersonaId;
    QPointer<SessionService> _session;
};

} // namespace korvelin
