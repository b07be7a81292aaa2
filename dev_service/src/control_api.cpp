/*
 * Registers HTTP routes that inspect and steer the hub and its sessions. Each request goes through
 * one shared wrapper, which checks the peer's address, parses the body and then calls the route's
 * own function. Routes that act on sessions pick them by the user named in the body, while those
 * that list things filter by a user in the query. The switches for pings, sign-in and new
 * connections live in the hub, so they hold until another request changes them.
 */
#include "control_api.h"

#include "log.h"
#include "ws_hub.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace korvelin::devservice {

namespace {
using Status = QHttpServerResponse::StatusCode;
using Method = QHttpServerRequest::Method;

QJsonObject bodyOf(const QHttpServerRequest &request)
{
    // A missing or broken body gives an empty object rather than an error, so each route then
    // works with its defaults.
    return QJsonDocument::fromJson(request.body()).object();
}

QHttpServerResponse failure(Status status, const QString &message)
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// Sessions of the user named in the body, or all of them when it names none.
QList<Session *> targets(WebSocketHub &hub, const QJsonObject &body)
{
    // The name is lowered before it is compared. An empty name, or one that is not a text, counts
    // as no name and selects all the sessions.
    const QString user = body.value(QStringLiteral("user")).toString().toLower();
    return user.isEmpty() ? hub.sessions().all() : hub.sessions().ofUser(user);
}

// The JSON form of a session in the session list. A session that has not signed in is listed too,
// with "authenticated" false.
QJsonObject sessionJson(const Session &s)
{
    return {{QStringLiteral("id"), static_cast<qint64>(s.id())},
            {QStringLiteral("user"), s.user()},
            {QStringLiteral("deviceId"), s.deviceId()},
            {QStringLiteral("deviceName"), s.deviceName()},
            {QStringLiteral("platform"), s.platform()},
            {QStringLiteral("authenticated"), s.isAuthenticated()}};
}
} // namespace

ControlApi::ControlApi(QHttpServer &http, WebSocketHub &hub) : _hub(hub)
{
    using View = std::function<QHttpServerResponse(const QJsonObject &, const QHttpServerRequest &)>;
    // Wraps a route's function so that no route can be added here without the loopback check.
    // `http` is used only while the constructor runs; the function itself is moved into the route,
    // which outlives this scope.
    const auto add = [&http](const char *path, Method method, View view) {
        http.route(QString::fromLatin1(path), method, [view = std::move(view)](const QHttpServerRequest &request) {
            // Checked ahead of the parsing, so a refused request has no effect on the hub.
            if (!request.remoteAddress().isLoopback())
                return failure(Status::Forbidden, QStringLiteral("control is loopback only"));
            return view(bodyOf(request), request);
        });
    };

    add("/_control/sessions", Method::Get, [this](const QJsonObject &, const QHttpServerRequest &request) {
        // A GET carries its filter in the query, as in "?user=anna"; without it nothing is
        // filtered out.
        const QString user = request.query().queryItemValue(QStringLiteral("user")).toLower();
        QJsonArray list;
        for (Session *s : _hub.sessions().all()) {
            if (user.isEmpty() || s->user() == user)
                list.append(sessionJson(*s));
        }
        return QHttpServerResponse(QJsonObject{{QStringLiteral("sessions"), list}});
    });

    add("/_control/frames", Method::Get, [this](const QJsonObject &, const QHttpServerRequest &request) {
        const QString user = request.query().queryItemValue(QStringLiteral("user")).toLower();
        QJsonArray list;
        for (const ReceivedFrame &f : _hub.received()) {
            // Frames keep the user they were recorded with, so the filter works without a lookup
            // of the session, which may have ended since.
            if (!user.isEmpty() && f.user != user)
                continue;
            list.append(QJsonObject{{QStringLiteral("seq"), static_cast<qint64>(f.seq)},
                                    {QStringLiteral("session"), static_cast<qint64>(f.session)},
                                    {QStringLiteral("user"), f.user},
                                    {QStringLiteral("deviceId"), f.deviceId},
                                    {QStringLiteral("text"), f.text}});
        }
        return QHttpServerResponse(QJsonObject{{QStringLiteral("frames"), list}});
    });

    add("/_control/frames/clear", Method::Post, [this](const QJsonObject &, const QHttpServerRequest &) {
        _hub.clearReceived();
        return QHttpServerResponse(QJsonObject{{QStringLiteral("ok"), true}});
    });

    add("/_control/close", Method::Post, [this](const QJsonObject &body, const QHttpServerRequest &) {
        // The targets are collected into a list of their own before the first one is closed, so
        // the loop does not walk the hub's collection while sessions end. The count in the answer
        // is that of the sessions asked to close, which is 0 when the user has none.
        const auto list = targets(_hub, body);
        for (Session *s : list)
            s->close();
        return QHttpServerResponse(QJsonObject{{QStringLiteral("closed"), static_cast<int>(list.size())}});
    });

    add("/_control/deafen", Method::Post, [this](const QJsonObject &body, const QHttpServerRequest &) {
        const auto list = targets(_hub, body);
        for (Session *s : list)
            s->deafen();
        return QHttpServerResponse(QJsonObject{{QStringLiteral("deafened"), static_cast<int>(list.size())}});
    });

    add("/_control/pongs", Method::Post, [this](const QJsonObject &body, const QHttpServerRequest &) {
        // A missing or non-boolean "answer" counts as true, so an empty body turns the pongs back
        // on; only {"answer": false} stops them. The reply reads the state back from the hub.
        _hub.setAnswerPings(body.value(QStringLiteral("answer")).toBool(true));
        return QHttpServerResponse(QJsonObject{{QStringLiteral("answer"), _hub.answersPings()}});
    });

    add("/_control/auth", Method::Post, [this](const QJsonObject &body, const QHttpServerRequest &) {
        _hub.setAnswerAuth(body.value(QStringLiteral("answer")).toBool(true));
        return QHttpServerResponse(QJsonObject{{QStringLiteral("answer"), _hub.answersAuth()}});
    });

    add("/_control/refuse", Method::Post, [this](const QJsonObject &body, const QHttpServerRequest &) {
        // The default is true here as well, but it means refusing: an empty body makes the hub
        // refuse connections, and {"refuse": false} lets them in again.
        _hub.setRefuseConnections(body.value(QStringLiteral("refuse")).toBool(true));
        return QHttpServerResponse(QJsonObject{{QStringLiteral("refuse"), _hub.refusesConnections()}});
    });

    add("/_control/terminate", Method::Post, [this](const QJsonObject &body, const QHttpServerRequest &) {
        QJsonObject payload;
        // The reason is passed on as it came, whatever its JSON type, and left out when the
        // request has none, so both forms of the frame can be produced.
        if (body.contains(QStringLiteral("reason")))
            payload.insert(QStringLiteral("reason"), body.value(QStringLiteral("reason")));
        const auto list = targets(_hub, body);
        for (Session *s : list) {
            // The frame goes first and the close follows, as nothing could be sent to the session
            // the other way round. Without "close": true the session stays open after the notice.
            WebSocketHub::sendFrame(*s, QStringLiteral("session_terminated"), payload);
            if (body.value(QStringLiteral("close")).toBool(false))
                s->close();
        }
        return QHttpServerResponse(QJsonObject{{QStringLiteral("sent"), static_cast<int>(list.size())}});
    });

    add("/_control/inject", Method::Post, [this](const QJsonObject &body, const QHttpServerRequest &) {
        QString text;
        // "text" wins when both members are present and is sent exactly as given, so it need not
        // be valid JSON. "frame" has to be an object and is written out compactly.
        if (body.value(QStringLiteral("text")).isString())
            text = body.value(QStringLiteral("text")).toString();
        else if (body.value(QStringLiteral("frame")).isObject())
            text = QString::fromUtf8(
                QJsonDocument(body.value(QStringLiteral("frame")).toObject()).toJson(QJsonDocument::Compact));
        else
            return failure(Status::BadRequest, QStringLiteral("text or frame required"));
        const auto list = targets(_hub, body);
        for (Session *s : list)
            s->sendText(text);
        return QHttpServerResponse(QJsonObject{{QStringLiteral("sent"), static_cast<int>(list.size())}});
    });

    qCInfo(lcDev) << "control interface enabled under /_control/ (loopback only)";
}

} // namespace korvelin::devservice
