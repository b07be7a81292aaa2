#include "backup_store.h"

#include "log.h"
#include "ws_hub.h"

#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>

namespace korvelin::devservice {

namespace {
QJsonObject payloadOf(const QJsonObject &frame) { return frame.value(QStringLiteral("payload")).toObject(); }

QDateTime timeOf(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

QHttpServerResponse forbidden()
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), QStringLiteral("control is loopback only")}},
                               QHttpServerResponse::StatusCode::Forbidden);
}
} // namespace

HistoryBackupStore::HistoryBackupStore(WebSocketHub &hub, QHttpServer *control, QObject *parent) : QObject(parent)
{
    hub.setAuthenticatedHandler(QStringLiteral("history_backup_upload"), [this](Session &s, const QJsonObject &f) {
        const QJsonValue list = payloadOf(f).value(QStringLiteral("entries"));
        if (!list.isArray()) {
            WebSocketHub::sendError(s, QStringLiteral("Invalid entries"));
            return;
        }
        QJsonArray &stored = _entries[s.user()];
        int added = 0;
        for (const QJsonValue &v : list.toArray()) {
            if (!v.isObject())
                continue;
            const QJsonObject entry = v.toObject();
            const QString id = entry.value(QStringLiteral("msgId")).toString();
            bool replaced = false;
            for (qsizetype i = 0; !id.isEmpty() && i < stored.size(); ++i) {
                if (stored.at(i).toObject().value(QStringLiteral("msgId")).toString() == id) {
                    stored[i] = entry;
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                stored.append(entry);
            ++added;
        }
        qCInfo(lcDev).noquote() << QStringLiteral("history backup: ") + QString::number(added) +
                                       QStringLiteral(" entries from ") + s.user();
    });

    hub.setAuthenticatedHandler(QStringLiteral("history_backup_fetch"), [this](Session &s, const QJsonObject &f) {
        const QJsonValue sinceValue = payloadOf(f).value(QStringLiteral("since"));
        QDateTime since;
        if (!sinceValue.isUndefined() && !sinceValue.isNull()) {
            since = timeOf(sinceValue);
            if (!since.isValid()) {
                WebSocketHub::sendError(s, QStringLiteral("Invalid since"));
                return;
            }
        }
        QJsonArray out;
        for (const QJsonValue &v : _entries.value(s.user())) {
            const QDateTime at = timeOf(v.toObject().value(QStringLiteral("timestamp")));
            if (!since.isValid() || !at.isValid() || at >= since)
                out.append(v);
        }
        WebSocketHub::sendFrame(s, QStringLiteral("history_backup"), {{QStringLiteral("entries"), out}});
    });

    if (!control)
        return;
    control->route(QStringLiteral("/_control/backup"), QHttpServerRequest::Method::Get,
                   [this](const QHttpServerRequest &request) {
                       if (!request.remoteAddress().isLoopback())
                           return forbidden();
                       const QString user = request.query().queryItemValue(QStringLiteral("user")).toLower();
                       return QHttpServerResponse(QJsonObject{{QStringLiteral("entries"), _entries.value(user)}});
                   });
    control->route(QStringLiteral("/_control/backup"), QHttpServerRequest::Method::Post,
                   [this](const QHttpServerRequest &request) {
                       if (!request.remoteAddress().isLoopback())
                           return forbidden();
                       const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
                       const QString user = body.value(QStringLiteral("user")).toString().toLower();
                       if (user.isEmpty() || !body.value(QStringLiteral("entries")).isArray())
                           return QHttpServerResponse(
                               QJsonObject{{QStringLiteral("error"), QStringLiteral("user and entries required")}},
                               QHttpServerResponse::StatusCode::BadRequest);
                       _entries.insert(user, body.value(QStringLiteral("entries")).toArray());
                       return QHttpServerResponse(
                           QJsonObject{{QStringLiteral("stored"), static_cast<int>(_entries.value(user).size())}});
                   });
}

} // namespace korvelin::devservice
