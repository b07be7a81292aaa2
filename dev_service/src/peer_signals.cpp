/*
 * Registers three hub handlers that check a small signal's payload and pass the frame to the hub's
 * relay. Each handler first goes through withRecipient(), which either yields the payload or has
 * already answered the error, then checks its own members and puts the payload back with
 * withPayload(). No state is kept between frames.
 */
#include "peer_signals.h"

#include "ws_hub.h"

#include <QJsonArray>

namespace korvelin::devservice {

namespace {
// The frame with its payload checked for a text "to"; none after answering "error".
std::optional<QJsonObject> withRecipient(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return std::nullopt;
    const QJsonValue to = p->value(QStringLiteral("to"));
    // Only the form of the address is checked here; whitespace alone counts as empty.
    if (!to.isString() || to.toString().trimmed().isEmpty()) {
        WebSocketHub::sendInvalid(s, frame, QStringLiteral("to must be a text"));
        return std::nullopt;
    }
    return p;
}

// Works on its own copy of the frame: the payload is replaced and the other members stay as they
// came.
QJsonObject withPayload(QJsonObject frame, const QJsonObject &payload)
{
    frame.insert(QStringLiteral("payload"), payload);
    return frame;
}
} // namespace

// The handlers capture the hub and not this object, so they need the hub alone to stay alive.
PeerSignals::PeerSignals(WebSocketHub &hub, QObject *parent) : QObject(parent)
{
    hub.setAuthenticatedHandler(QStringLiteral("typing"), [&hub](Session &s, const QJsonObject &f) {
        auto p = withRecipient(s, f);
        if (!p)
            return;
        const QJsonValue typing = p->value(QStringLiteral("typing"));
        if (!typing.isUndefined() && !typing.isBool()) {
            WebSocketHub::sendInvalid(s, f, QStringLiteral("typing must be a boolean"));
            return;
        }
        // Other types were refused above, so the default true applies only when the member is
        // absent.
        p->insert(QStringLiteral("typing"), typing.toBool(true));
        hub.relay(s, withPayload(f, *p));
    });

    hub.setAuthenticatedHandler(QStringLiteral("knock"), [&hub](Session &s, const QJsonObject &f) {
        if (const auto p = withRecipient(s, f))
            hub.relay(s, withPayload(f, *p));
    });

    hub.setAuthenticatedHandler(QStringLiteral("read_receipt"), [&hub](Session &s, const QJsonObject &f) {
        const auto p = withRecipient(s, f);
        if (!p)
            return;
        const QJsonValue ids = p->value(QStringLiteral("messageIds"));
        // toArray() of a non-array is empty, so the loop is then harmless and texts stays false. A
        // list such as ["a", 5] is refused whole.
        bool texts = ids.isArray() && !ids.toArray().isEmpty();
        for (const QJsonValue &id : ids.toArray())
            texts = texts && id.isString();
        if (!texts) {
            WebSocketHub::sendInvalid(s, f, QStringLiteral("messageIds must be a list of texts"));
            return;
        }
        hub.relay(s, withPayload(f, *p));
    });
}

} // namespace korvelin::devservice
