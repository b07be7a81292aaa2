/*
 * Builds the handlers for the call frames from one table that pairs each type with the check of
 * its own members. A frame passes the shared checks first, then its type's check, then a one-shot
 * alteration if one is armed for its type, and goes to the hub for relaying last; a failed check
 * answers the sender and ends the handling. The armed type sits in a single member that the
 * handlers read and clear and an optional HTTP route sets.
 */
#include "call_signals.h"

#include "log.h"
#include "ws_hub.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QRegularExpression>

namespace korvelin::devservice {

namespace {
bool isText(const QJsonObject &o, const char *key, bool required = true)
{
    // With `required` the member must be a text that is not empty. Without it a missing member or
    // an empty text passes too, but null does not: {"reason": null} fails, because a JSON null is
    // not undefined.
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? !required || !v.toString().isEmpty() : !required && v.isUndefined();
}

// Every hexadecimal digit of each fingerprint turned into another one.
QString alteredFingerprints(const QString &sdp)
{
    // Group 1 holds the attribute with its hash name and group 2 the digits; only group 2 is
    // rewritten, so the line keeps its form.
    static const QRegularExpression line(QStringLiteral("(a=fingerprint:\\S+\\s+)([0-9A-Fa-f:]+)"));
    QString out;
    qsizetype from = 0;
    // Copies the text between matches as it stands; `from` marks the end of the last match.
    // Without a match it stays 0 and the whole text comes back unchanged.
    for (auto it = line.globalMatch(sdp); it.hasNext();) {
        const auto m = it.next();
        out += sdp.mid(from, m.capturedStart(2) - from);
        QString value = m.captured(2);
        // Zero becomes 1 and any other digit becomes 0, so no digit keeps its value while length
        // and colons stay: "AB:0C" turns into "00:10".
        for (QChar &c : value)
            if (c != QLatin1Char(':'))
                c = c == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        out += value;
        from = m.capturedEnd(2);
    }
    return out + sdp.mid(from);
}
} // namespace

CallSignals::CallSignals(WebSocketHub &hub, QHttpServer *control, QObject *parent) : QObject(parent)
{
    // The members each type must carry besides "to" and "callId"; `check` answers why not.
    struct Rule {
        const char *type;
        std::function<QString(const QJsonObject &)> check;
    };
    const auto description = [](const QJsonObject &p) {
        const QJsonObject sdp = p.value(QStringLiteral("sdp")).toObject();
        return p.value(QStringLiteral("sdp")).isObject() && isText(sdp, "sdp") && isText(sdp, "type")
                   ? QString()
                   : QStringLiteral("sdp must be an object with the texts sdp and type");
    };
    const Rule rules[] = {
        {"call_invite",
         [](const QJsonObject &p) {
             // A missing isVideo passes, but null is refused like any other value that is not a
             // boolean.
             const QJsonValue video = p.value(QStringLiteral("isVideo"));
             if (!video.isUndefined() && !video.isBool())
                 return QStringLiteral("isVideo must be a boolean");
             return isText(p, "reason", false) && isText(p, "callType", false)
                        ? QString()
                        : QStringLiteral("reason and callType must be texts");
         }},
        {"call_offer", description},
        {"call_answer", description},
        {"call_ice_candidate",
         [](const QJsonObject &p) {
             // The inner text may be empty: WebRTC uses an empty candidate to mark the end of the
             // candidates.
             return p.value(QStringLiteral("candidate")).isObject() &&
                            isText(p.value(QStringLiteral("candidate")).toObject(), "candidate", false)
                        ? QString()
                        : QStringLiteral("candidate must be an object with the text candidate");
         }},
        {"call_terminate",
         [](const QJsonObject &p) {
             return isText(p, "reason", false) ? QString() : QStringLiteral("reason must be a text");
         }},
    };
    for (const Rule &rule : rules) {
        // The handler runs after the constructor has returned and the local table is gone, so it
        // keeps its own copies of the type and the check.
        const QString type = QString::fromLatin1(rule.type);
        hub.setAuthenticatedHandler(type, [this, &hub, type, check = rule.check](Session &s,
                                                                                 const QJsonObject &f) {
            const auto p = WebSocketHub::payloadOrInvalid(s, f);
            if (!p)
                return;
            if (!isText(*p, "to") || !isText(*p, "callId"))
                return WebSocketHub::sendInvalid(s, f, QStringLiteral("to and callId must be texts"));
            if (const QString why = check(*p); !why.isEmpty())
                return WebSocketHub::sendInvalid(s, f, why);
            QJsonObject frame = f;
            // Cleared before the change, so one arming alters one frame. A frame of another type
            // leaves it armed, and a frame for an unknown recipient uses it up, since this runs
            // ahead of the relay.
            if (!_tamperNext.isEmpty() && _tamperNext == type) {
                _tamperNext.clear();
                QJsonObject payload = *p;
                // Qt's JSON objects are values: the changed description has to be put back into
                // the payload, and the payload into the frame, or the relay would send the old
                // text.
                QJsonObject sdp = payload.value(QStringLiteral("sdp")).toObject();
                sdp.insert(QStringLiteral("sdp"),
                           alteredFingerprints(sdp.value(QStringLiteral("sdp")).toString()));
                payload.insert(QStringLiteral("sdp"), sdp);
                frame.insert(QStringLiteral("payload"), payload);
                qCInfo(lcDev).noquote()
                    << QStringLiteral("altered the fingerprints of a ") + type + QStringLiteral(" (control)");
            }
            // Looked up here only to decide about "call_taken": an answer addressed to nobody must
            // not stop the ringing on the user's other devices.
            const auto recipient = hub.accounts().userOfAddress(p->value(QStringLiteral("to")).toString());
            hub.relay(s, frame);
            // Answered on this device: the callee's other devices stop ringing.
            if (type == QLatin1String("call_answer") && recipient && hub.accounts().exists(*recipient))
                for (Session *other : hub.sessions().ofUser(s.user()))
                    if (other != &s)
                        WebSocketHub::sendFrame(
                            *other, QStringLiteral("call_taken"),
                            {{QStringLiteral("callId"), p->value(QStringLiteral("callId"))}});
        });
    }

    if (!control)
        return;
    control->route(
        QStringLiteral("/_control/calls/tamper"), QHttpServerRequest::Method::Post,
        [this](const QHttpServerRequest &request) {
            if (!request.remoteAddress().isLoopback())
                return QHttpServerResponse(
                    QJsonObject{{QStringLiteral("error"), QStringLiteral("control is loopback only")}},
                    QHttpServerResponse::StatusCode::Forbidden);
            // A body that is not a JSON object, or a type that is not a text, reads as the empty
            // type and so disarms, as {"type": ""} does.
            const QString type =
                QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("type")).toString();
            if (!type.isEmpty() && type != QLatin1String("call_offer") &&
                type != QLatin1String("call_answer"))
                return QHttpServerResponse(
                    QJsonObject{{QStringLiteral("error"), QStringLiteral("type: call_offer or call_answer")}},
                    QHttpServerResponse::StatusCode::BadRequest);
            _tamperNext = type;
            return QHttpServerResponse(QJsonObject{{QStringLiteral("ok"), true}});
        });
}

} // namespace korvelin::devservice
