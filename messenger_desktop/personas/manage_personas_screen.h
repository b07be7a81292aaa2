#pragma once
// The page of "/manage-personas": one row per persona of PersonaService, in its order. The
// current persona's row has the orange frame and the badge "Aktiv"; a tap on another row makes
// that one current, and its red delete button asks "Sind Sie sicher, …" before it deletes.
//
// GUI thread. The page keeps no state of its own: it rebuilds its list from the service at each
// notification. The service is not owned and outlives the page; the question is the page's
// child and goes with it.

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace korvelin {

class Persona;
class PersonaService;

class ManagePersonasScreen : public QWidget {
    Q_OBJECT
public:
    // onClose: the back arrow (the router's close).
    ManagePersonasScreen(PersonaService &service, std::function<void()> onClose, QWidget *parent = nullptr);

private:
    void rebuild();
    [[nodiscard]] QWidget *buildRow(const Persona &persona, bool current);
    void _confirmDelete(const Persona &persona);

    PersonaService &_service;
    std::function<void()> _onClose;
    QVBoxLayout *_listHost = nullptr;
    QPointer<QWidget> _list;
};

} // namespace korvelin
