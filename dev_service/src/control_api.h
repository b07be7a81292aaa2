#pragma once
// The loopback-only control interface that tests use to steer the dev service.
//
// Registered on the HTTP server under "/_control/" only when the service was started with
// --control; each request from a peer that is not a loopback address is refused with 403.
// dev_service/README.md lists the routes.

#include <QHttpServer>

namespace korvelin::devservice {

class WebSocketHub;

class ControlApi {
public:
    ControlApi(QHttpServer &http, WebSocketHub &hub);

private:
    WebSocketHub &_hub;
};

} // namespace korvelin::devservice
