#include "dev_server.h"

#include "backup_store.h"
#include "bounded_server.h"
#include "call_signals.h"
#include "conversation_frames.h"
#include "device_notices.h"
#include "drafts_store.h"
#include "key_directory.h"
#include "log.h"
#include "media_routes.h"
#include "message_relay.h"
#include "peer_signals.h"
#include "presence.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace korvelin::devservice {

Q_LOGGING_CATEGORY(lcDev, "korvelin.dev_service")

namespace {
std::unique_ptr<StateFile> openState(const QString &folder, QString *error)
{
    return folder.isEmpty() ? nullptr : StateFile::open(folder, error);
}
} // namespace

DevServer::DevServer(ServiceOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _stateFile(openState(_options.stateDir, &_stateError)),
      _state(_stateFile ? *_stateFile : StateFile::none()), _accounts(_options.domain, _state), _log(_state),
      _hub(_accounts, _sessions)
{
    // An account the state folder keeps keeps its password (a change made through the program).
    for (const auto &[name, password] : _options.users) {
        if (!_state.persistent() || !_accounts.exists(name))
            _accounts.addAccount(name, password);
    }
    _hub.setStateFile(_state);
    _hub.setAuthTimeout(std::chrono::milliseconds(_options.authTimeoutMs));
    _hub.setMaxFrameSize(_options.maxFrameSize);
    _hub.setRelayBudget(_options.relayBurst, _options.relayPerSecond);
    // Received frames are kept only for the control interface.
    _hub.setRecording(_options.control);

    connect(&_http, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (_http.hasPendingWebSocketConnections())
            _hub.accept(_http.nextPendingWebSocketConnection());
    });
    // QHttpServer 6.4 hands an upgrade over only when a route took the request; the route for
    // "/ws" leaves the responder unused so that nothing is written before the handshake.
    _http.route(QStringLiteral("/ws"), [](const QHttpServerRequest &, QHttpServerResponder &&) {});
    if (_options.control)
        _control = std::make_unique<ControlApi>(_http, _hub);
    _httpApi =
        std::make_unique<HttpApi>(_http, _accounts, _sessions, _state, _options.inviteCodes, _options.control);
    new HistoryBackupStore(_hub, _state, _options.control ? &_http : nullptr, this);
    new DraftsStore(_hub, _state, _options.control ? &_http : nullptr, this);
    new KeyDirectory(_hub, _state, this);
    auto *relay = new MessageRelay(_hub, _log, this);
    auto *conversations = new ConversationFrames(_hub, _log, _options.control ? &_http : nullptr, this);
    auto *presence = new PresenceService(_hub, _log, _state, this);
    connect(relay, &MessageRelay::conversationStarted, presence, &PresenceService::introduce);
    connect(conversations, &ConversationFrames::conversationOpened, presence, &PresenceService::meet);
    connect(relay, &MessageRelay::messageKept, this, [this](const QString &from) { _httpApi->countSentMessage(from); });
    new PeerSignals(_hub, this);
    new CallSignals(_hub, _options.control ? &_http : nullptr, this);
    new DeviceNotices(_hub, _state, this);
    registerMediaRoutes(_http);
}

DevServer::~DevServer() = default;

bool DevServer::start(QString *error)
{
    if (!_stateError.isEmpty()) {
        *error = _stateError;
        return false;
    }
    if (_state.persistent())
        qCInfo(lcDev).noquote() << QStringLiteral("state kept in ") + _options.stateDir;
    QFile certFile(_options.certFile);
    if (!certFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read certificate ") + _options.certFile;
        return false;
    }
    const auto chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    QFile keyFile(_options.keyFile);
    if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read certificate or key");
        return false;
    }
    const QByteArray keyPem = keyFile.readAll();
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("cannot parse private key ") + _options.keyFile;
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate

    const QHostAddress address(_options.address);
    if (address.isNull()) {
        *error = QStringLiteral("bad address ") + _options.address;
        return false;
    }
    // The listener is the service's own, so that an oversized body is refused before it is read.
    auto *server = new BoundedSslServer(&HttpApi::maxBodyFor, &_http);
    server->setSslConfiguration(config);
    if (!server->listen(address, _options.port)) {
        *error = QStringLiteral("cannot listen on ") + _options.address + QLatin1Char(':') +
                 QString::number(_options.port);
        delete server;
        return false;
    }
    _http.bind(server);
    _port = server->serverPort();
    return true;
}

} // namespace korvelin::devservice
