#pragma once
// The page "/new-chat" over the whole window: a user name or JID is checked with the service, and
// the conversation then opens on the main screen. Only the service's answer that no such user
// exists stops it ("Benutzer nicht gefunden", 4 s); any failure of the check lets it open. The
// services are the root's and outlive the page. GUI thread only.

#include <QCoro/QCoroTask>

#include "app/messenger_desktop_app.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace korvelin {

class NewChatScreen final : public QWidget {
    Q_OBJECT
public:
    explicit NewChatScreen(const AppServices &services, QWidget *parent = nullptr);

    // Enter in the field and "Starten": a blank field or a check under way does nothing.
    void startChat();

    [[nodiscard]] QLineEdit *field() const { return _field; }
    [[nodiscard]] QPushButton *startButton() const { return _start; }
    [[nodiscard]] bool busy() const { return _busy; }

private:
    QCoro::Task<void> check(QString name);
    void setBusy(bool on);

    AppServices _services;
    QLineEdit *_field = nullptr;
    QPushButton *_start = nullptr;
    QWidget *_spinner = nullptr;
    bool _busy = false;
};

} // namespace korvelin
