#pragma once
// The dev service's wiring: one TLS port serving the WebSocket "/ws" and HTTPS routes.
//
// QHttpServer does TLS (sslSetup) and hands WebSocket upgrades to the hub, so the HTTPS JSON
// interface joins on the same port as new routes on http(). With a state folder (--state) the
// stores load what it keeps and write what changes; without one everything lives in memory.

#include "accounts.h"
#include "control_api.h"
#include "http_api.h"
#include "message_log.h"
#include "service_options.h"
#include "sessions.h"
#include "state_file.h"
#include "ws_hub.h"

#include <QHttpServer>
#include <QObject>

#include <memory>

namespace korvelin::devservice {

class DevServer : public QObject {
    Q_OBJECT
public:
    explicit DevServer(ServiceOptions options, QObject *parent = nullptr);
    ~DevServer() override;

    // Loads the certificate and key and starts listening; false with the reason in *error (also
    // when the state folder could not be opened).
    [[nodiscard]] bool start(QString *error);
    [[nodiscard]] quint16 port() const { return _port; }

    [[nodiscard]] const ServiceOptions &options() const { return _options; }
    [[nodiscard]] QHttpServer &http() { return _http; }
    [[nodiscard]] WebSocketHub &hub() { return _hub; }
    [[nodiscard]] AccountStore &accounts() { return _accounts; }
    [[nodiscard]] SessionRegistry &sessions() { return _sessions; }

private:
    ServiceOptions _options;
    QString _stateError;
    std::unique_ptr<StateFile> _stateFile; // none without a state folder
    StateFile &_state;
    AccountStore _accounts;
    SessionRegistry _sessions;
    MessageLog _log;
    WebSocketHub _hub;
    QHttpServer _http;
    std::unique_ptr<ControlApi> _control;
    std::unique_ptr<HttpApi> _httpApi;
    quint16 _port = 0;
};

} // namespace korvelin::devservice
