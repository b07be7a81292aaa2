#include "http_api.h"

#include "accounts.h"
#include "log.h"
#include "multipart_reader.h"
#include "sessions.h"
#include "state_file.h"
#include "ws_hub.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace korvelin::devservice {

namespace {
using Method = QHttpServerRequest::Method;
using Reply = HttpApi::Reply;

// The areas of the state file that this interface keeps.
constexpr const char *kRecovery = "recovery";
constexpr const char *kInviteUsed = "invite_used";
constexpr const char *kProfiles = "profile";
constexpr const char *kReports = "reports";
constexpr const char *kRealContacts = "real_contacts";
constexpr const char *kParental = "parental";
constexpr const char *kSentToday = "sent_today";
constexpr const char *kVerification = "verification";
constexpr const char *kTickets = "ticket";
constexpr const char *kUploads = "upload";

Reply json(const QJsonObject &object, int status = 200)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json"};
}
Reply error(int status, const QString &code) { return json({{QStringLiteral("error"), code}}, status); }

QJsonObject bodyOf(const QHttpServerRequest &request) { return QJsonDocument::fromJson(request.body()).object(); }

QString text(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toString(); }

QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

QByteArray digest(const QString &value)
{
    return QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256);
}

QString randomDigits(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s.append(QLatin1Char(static_cast<char>('0' + QRandomGenerator::system()->bounded(10))));
    return s;
}

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[k, v] : request.headers())
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// One part of a multipart/form-data body held in memory (a small form, not an upload).
struct Part {
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    QByteArray body;
};
// The parts of a form; none when the body is no well-formed form.
std::optional<QList<Part>> multipart(const QHttpServerRequest &request)
{
    QList<Part> parts;
    MultipartReader reader(header(request, "Content-Type"),
                           {[&](const MultipartReader::PartHead &h) {
                                parts.append(Part{h.name, h.fileName, h.contentType, {}});
                            },
                            [&](QByteArrayView bytes) { parts.last().body.append(bytes); }, nullptr});
    reader.feed(request.body());
    if (!reader.isComplete())
        return std::nullopt;
    return parts;
}

// The multipart body of an upload, written to its file as it arrives: the first part named
// "file" is the file; other parts are read past and dropped.
class UploadReceiver {
public:
    UploadReceiver(UploadStore &store, const QByteArray &contentType)
        : _store(store),
          _reader(contentType, {[this](const MultipartReader::PartHead &h) { begin(h); },
                                [this](QByteArrayView bytes) { write(bytes); }, [this] { end(); }})
    {
    }
    ~UploadReceiver() { discard(); }
    UploadReceiver(const UploadReceiver &) = delete;
    UploadReceiver &operator=(const UploadReceiver &) = delete;

    void feed(QByteArrayView bytes)
    {
        if (!_refusal)
            _reader.feed(bytes);
    }

    // The body is complete: the stored file's description, or the refusal.
    Reply finish()
    {
        if (!_refusal && !_reader.isForm())
            _refusal = error(400, QStringLiteral("FILE_REQUIRED"));
        if (!_refusal && !_reader.isComplete()) {
            qCInfo(lcDev).noquote() << QStringLiteral("refusing an upload: ") +
                                           QString::fromLatin1(_reader.error()
                                                                   ? _reader.error()
                                                                   : "the closing delimiter is missing");
            _refusal = error(400, QStringLiteral("INVALID_FORM"));
        }
        if (!_refusal && !_done)
            _refusal = error(400, QStringLiteral("FILE_REQUIRED"));
        if (_refusal) {
            discard();
            return *_refusal;
        }
        _store.add(_name, UploadStore::File{_path, _type});
        _name.clear(); // kept
        return json({{QStringLiteral("url"), QString(QStringLiteral("/uploads/") + _stored)},
                     {QStringLiteral("fileName"), _original},
                     {QStringLiteral("fileSize"), _size},
                     {QStringLiteral("fileType"), QString::fromUtf8(_type)}},
                    201);
    }

private:
    void begin(const MultipartReader::PartHead &part)
    {
        if (part.name != "file" || _file || _done || _refusal)
            return;
        _original = QString::fromUtf8(part.fileName);
        _type = part.contentType.isEmpty() ? QByteArray("application/octet-stream") : part.contentType;
        _file = _store.create(_original, &_name);
        if (!_file) {
            _refusal = error(500, QStringLiteral("STORAGE_FAILED"));
            return;
        }
        _path = _file->fileName();
        _stored = _name;
    }
    void write(QByteArrayView bytes)
    {
        if (!_file || _refusal)
            return;
        _size += bytes.size();
        if (_size > HttpApi::maxUploadBytes) {
            _refusal = error(413, QStringLiteral("FILE_TOO_LARGE"));
            discard();
            return;
        }
        if (_file->write(bytes.data(), bytes.size()) != bytes.size()) {
            qCWarning(lcDev).noquote() << QStringLiteral("cannot store an upload: ") + _file->errorString();
            _refusal = error(500, QStringLiteral("STORAGE_FAILED"));
            discard();
        }
    }
    void end()
    {
        if (!_file || _refusal)
            return;
        const bool flushed = _file->flush();
        _file->close();
        _file.reset();
        if (!flushed) {
            _refusal = error(500, QStringLiteral("STORAGE_FAILED"));
            discard();
            return;
        }
        _done = true;
    }
    // A file not (or no longer) to be kept goes.
    void discard()
    {
        _file.reset();
        if (!_name.isEmpty())
            QFile::remove(_path);
        _name.clear();
    }

    UploadStore &_store;
    MultipartReader _reader;
    std::unique_ptr<QFile> _file;
    QString _name;   // of the file being written; empty once it is kept or gone
    QString _stored; // the name it is served under
    QString _path;
    QString _original;
    QByteArray _type;
    qint64 _size = 0;
    bool _done = false; // the file part is complete
    std::optional<Reply> _refusal;
};

// An upload read by the listener: the receiver, or the answer the request gets whatever its body
// (a forced one, or 401), which it then reads past.
class StreamedUpload : public StreamedBody {
public:
    StreamedUpload(UploadStore &store, const QByteArray &contentType, std::optional<Reply> early, int delayMs,
                   QObject *context)
        : _early(std::move(early)), _delayMs(delayMs), _context(context)
    {
        if (!_early)
            _receiver = std::make_unique<UploadReceiver>(store, contentType);
    }
    void feed(QByteArrayView bytes) override
    {
        if (_receiver)
            _receiver->feed(bytes);
    }
    void finish(std::function<void(const HttpAnswer &)> answer) override
    {
        const Reply reply = _early ? *_early : _receiver->finish();
        const HttpAnswer out{reply.status, reply.body, reply.contentType};
        if (_delayMs <= 0)
            answer(out);
        else
            QTimer::singleShot(_delayMs, _context, [answer = std::move(answer), out] { answer(out); });
    }

private:
    std::optional<Reply> _early;
    int _delayMs;
    QObject *_context;
    std::unique_ptr<UploadReceiver> _receiver;
};

// An array whose elements are all texts.
bool isTextList(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isString(); });
}

// A list of at most `HttpApi::maxListEntries` texts, each within `HttpApi::maxEntryChars`.
bool isBoundedTextList(const QJsonValue &value)
{
    if (!isTextList(value) || value.toArray().size() > HttpApi::maxListEntries)
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(),
                       [](const QJsonValue &v) { return v.toString().size() <= HttpApi::maxEntryChars; });
}

bool validUsername(const QString &name)
{
    static const QRegularExpression rule(QStringLiteral("^[a-z0-9._-]{3,30}$"));
    return rule.match(name).hasMatch();
}
} // namespace

HttpApi::HttpApi(QHttpServer &http, AccountStore &accounts, SessionRegistry &sessions, StateFile &state,
                 QStringList inviteCodes, bool control)
    : _http(http), _accounts(accounts), _sessions(sessions), _state(state),
      _uploads(state.persistent() ? state.uploadFolder() : QString()), _control(control)
{
    _clock.start();
    for (const auto &code : inviteCodes)
        _invites.insert(code);
    loadState();
    // An upload may end outside a request's handler (it is read as it arrives): its own write.
    _uploads.setOnAdded([this](const QString &name, const UploadStore::File &file) {
        StateFile::Transaction transaction(_state);
        _state.put(kUploads, QString(), name,
                   QJsonObject{{QStringLiteral("contentType"), QString::fromUtf8(file.contentType)}});
    });
    registerRoutes();
    if (control)
        registerControl();
}

std::optional<QString> HttpApi::userOfToken(const QHttpServerRequest &request) const
{
    return userOfBearer(header(request, "Authorization"));
}

std::optional<QString> HttpApi::userOfBearer(const QByteArray &auth) const
{
    if (!auth.startsWith("Bearer ") || auth.size() <= 7)
        return std::nullopt;
    const QString token = QString::fromLatin1(auth.mid(7));
    for (Session *s : _sessions.all())
        if (s->isAuthenticated() && s->token() == token)
            return s->user();
    return std::nullopt;
}

HttpApi::LateHandler HttpApi::answeringAtOnce(Handler handler)
{
    return [handler = std::move(handler)](const QHttpServerRequest &request, const QString &user,
                                          const Answer &answer) { answer(handler(request, user)); };
}

void HttpApi::add(const char *path, int method, bool needsToken, Handler handler)
{
    addLate(path, method, needsToken, answeringAtOnce(std::move(handler)));
}

void HttpApi::serve(const QHttpServerRequest &request, QHttpServerResponder &responder, bool needsToken,
                    const Handler &handler)
{
    serve(request, responder, needsToken, answeringAtOnce(handler));
}

void HttpApi::addLate(const char *path, int method, bool needsToken, LateHandler handler)
{
    _http.route(QString::fromLatin1(path), static_cast<Method>(method),
                [this, needsToken, handler = std::move(handler)](const QHttpServerRequest &request,
                                                                 QHttpServerResponder &&responder) {
                    serve(request, responder, needsToken, handler);
                });
}

void HttpApi::serve(const QHttpServerRequest &request, QHttpServerResponder &responder, bool needsToken,
                    const LateHandler &handler)
{
    // What one request changes is written in one transaction.
    StateFile::Transaction transaction(_state);
    const QString path = request.url().path();
    logRequest(path);
    const Forced forced = _forced.value(path);
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    QPointer<QTcpSocket> socket = held->socket();
    // A late answer (forced delay, or a route that waits) goes only to a client still waiting.
    const Answer answer = [this, held, socket, delayMs = forced.delayMs,
                           sent = std::make_shared<bool>(false)](const Reply &reply) {
        if (*sent)
            return;
        *sent = true;
        const auto write = [held, socket, reply] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
            if (reply.file.isEmpty())
                return held->write(reply.body, reply.contentType, status);
            // Read and sent piece by piece as the socket takes it (the responder owns the file).
            held->write(new QFile(reply.file), reply.contentType, status);
        };
        if (delayMs <= 0)
            write();
        else
            QTimer::singleShot(delayMs, &_http, write);
    };
    if (forced.status != 0) {
        answer({forced.status, forced.body, "application/json"});
    } else if (needsToken) {
        const auto user = userOfToken(request);
        if (user)
            handler(request, *user, answer);
        else
            answer(error(401, QStringLiteral("UNAUTHORIZED")));
    } else {
        handler(request, QString(), answer);
    }
}

void HttpApi::logRequest(const QString &path)
{
    ++_requestCount;
    if (!_control)
        return;
    _requestLog.push_back(clipped(path, maxLoggedPathChars));
    while (qsizetype(_requestLog.size()) > maxLoggedRequests)
        _requestLog.pop_front();
}

std::unique_ptr<StreamedBody> HttpApi::streamUpload(const BoundedSslServer::Head &head)
{
    logRequest(head.path);
    const Forced forced = _forced.value(head.path);
    std::optional<Reply> early;
    if (forced.status != 0)
        early = Reply{forced.status, forced.body, "application/json", {}};
    else if (!userOfBearer(head.value("authorization")))
        early = error(401, QStringLiteral("UNAUTHORIZED"));
    return std::make_unique<StreamedUpload>(_uploads, head.value("content-type"), std::move(early),
                                            forced.delayMs, &_http);
}

qint64 HttpApi::maxBodyFor(const QString &path)
{
    return path == QLatin1String("/upload") ? maxUploadRequestBytes : maxRequestBytes;
}

qint64 HttpApi::nowMs() const { return _clock.elapsed(); }

std::optional<HttpApi::Reply> HttpApi::pinRefusal(const QString &user)
{
    const auto it = _pinGuards.find(user);
    if (it == _pinGuards.end() || it->lockedUntil == 0)
        return std::nullopt;
    const qint64 left = it->lockedUntil - nowMs();
    if (left <= 0) {
        *it = PinGuard{};
        return std::nullopt;
    }
    return json({{QStringLiteral("error"), QStringLiteral("TOO_MANY_ATTEMPTS")},
                 {QStringLiteral("retryAfter"), (left + 999) / 1000}},
                429);
}

void HttpApi::countPin(const QString &user, bool right)
{
    PinGuard &guard = _pinGuards[user];
    if (right) {
        guard = PinGuard{};
        return;
    }
    if (++guard.wrong < pinAttempts)
        return;
    guard.lockedUntil = std::max<qint64>(1, nowMs() + _pinLockMs);
    qCInfo(lcDev).noquote() << QStringLiteral("parental PIN checks of ") + user + QStringLiteral(" refused for ") +
                                   QString::number(_pinLockMs / 1000) + QStringLiteral(" s after ") +
                                   QString::number(guard.wrong) + QStringLiteral(" wrong PINs");
}

void HttpApi::expirePairingCodes()
{
    const qint64 now = nowMs();
    for (auto it = _pairingCodes.begin(); it != _pairingCodes.end();)
        it = it->expires <= now ? _pairingCodes.erase(it) : std::next(it);
}

void HttpApi::countSentMessage(const QString &user)
{
    const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    SentToday &sent = _sentToday[user];
    if (sent.date != today)
        sent = SentToday{today, 0};
    ++sent.count;
    _state.put(kSentToday, QString(), user,
               QJsonObject{{QStringLiteral("date"), sent.date}, {QStringLiteral("count"), sent.count}});
}

QString HttpApi::issueRecoveryCode(const QString &user)
{
    const QString code = randomDigits(4) + QLatin1Char('-') + randomDigits(4) + QLatin1Char('-') + randomDigits(4)
                         + QLatin1Char('-') + randomDigits(4);
    _recoveryDigests.insert(user, digest(code));
    _state.put(kRecovery, QString(), user,
               QJsonObject{{QStringLiteral("digest"), QString::fromLatin1(_recoveryDigests.value(user).toHex())}});
    return code;
}

HttpApi::Trust HttpApi::trustOf(const QString &user) const
{
    const int contacts = static_cast<int>(_realContacts.value(user).size());
    const int level = contacts >= 3 ? 2 : contacts >= 1 ? 1 : 0;
    static const char *const emojis[] = {"🌱", "🌿", "🌳"};
    static const char *const labels[] = {"Neu", "Bekannt", "Vertraut"};
    return Trust{level, QString::fromUtf8(emojis[level]), QString::fromUtf8(labels[level]), contacts};
}

QString HttpApi::moodCodeOf(const QString &user)
{
    auto it = _moodCodes.find(user);
    if (it == _moodCodes.end()) {
        QString code;
        do
            code = randomDigits(6);
        while (_usersByMoodCode.contains(code));
        it = _moodCodes.insert(user, code);
        _usersByMoodCode.insert(code, user);
        saveProfile(user);
    }
    return *it;
}

void HttpApi::registerRoutes()
{
    const int post = static_cast<int>(Method::Post);
    const int get = static_cast<int>(Method::Get);
    const int put = static_cast<int>(Method::Put);

    add("/api/auth/register", post, false, [this](const QHttpServerRequest &request, const QString &) {
        const QJsonObject b = bodyOf(request);
        const QString name = text(b, "username").toLower();
        const QString password = text(b, "password");
        if (!validUsername(name))
            return error(400, QStringLiteral("INVALID_USERNAME"));
        if (password.size() < 8)
            return error(400, QStringLiteral("WEAK_PASSWORD"));
        if (b.value(QStringLiteral("ageConfirmed")) != QJsonValue(true))
            return error(400, QStringLiteral("AGE_NOT_CONFIRMED"));
        if (!_invites.contains(text(b, "inviteCode")))
            return error(400, QStringLiteral("INVALID_INVITE"));
        if (_accounts.exists(name))
            return error(409, QStringLiteral("USERNAME_TAKEN"));
        _invites.remove(text(b, "inviteCode"));
        _state.put(kInviteUsed, QString(), text(b, "inviteCode"), QJsonObject{});
        _accounts.addAccount(name, password);
        qCInfo(lcDev).noquote() << QStringLiteral("registered ") + name;
        return json({{QStringLiteral("success"), true},
                     {QStringLiteral("username"), name},
                     {QStringLiteral("recoveryCode"), issueRecoveryCode(name)}});
    });

    add("/api/auth/recover", post, false, [this](const QHttpServerRequest &request, const QString &) {
        const QJsonObject b = bodyOf(request);
        const QString name = text(b, "username").toLower();
        const auto it = _recoveryDigests.constFind(name);
        if (it == _recoveryDigests.constEnd() || *it != digest(text(b, "recoveryCode")))
            return error(401, QStringLiteral("INVALID_RECOVERY"));
        if (text(b, "newPassword").size() < 8)
            return error(400, QStringLiteral("WEAK_PASSWORD"));
        _accounts.addAccount(name, text(b, "newPassword"));
        // The code is used up; the account gets a fresh one.
        return json({{QStringLiteral("success"), true}, {QStringLiteral("recoveryCode"), issueRecoveryCode(name)}});
    });

    add("/api/auth/change-password", post, true, [this](const QHttpServerRequest &request, const QString &user) {
        // The codes the client's password dialog knows.
        const QJsonObject b = bodyOf(request);
        const QString oldPassword = text(b, "oldPassword");
        const QString newPassword = text(b, "newPassword");
        if (oldPassword.isEmpty() || newPassword.isEmpty())
            return error(400, QStringLiteral("MISSING_FIELDS"));
        if (!_accounts.checkPassword(user, oldPassword))
            return error(400, QStringLiteral("INVALID_OLD_PASSWORD"));
        if (newPassword.size() < 6)
            return error(400, QStringLiteral("PASSWORD_TOO_SHORT"));
        if (newPassword == oldPassword)
            return error(400, QStringLiteral("SAME_PASSWORD"));
        _accounts.addAccount(user, newPassword);
        return json({{QStringLiteral("success"), true}});
    });

    add("/api/users/trust-level", get, true, [this](const QHttpServerRequest &, const QString &user) {
        const Trust t = trustOf(user);
        return json({{QStringLiteral("level"), t.level},
                     {QStringLiteral("emoji"), t.emoji},
                     {QStringLiteral("label"), t.label},
                     {QStringLiteral("realContactCount"), t.contacts},
                     {QStringLiteral("accountAgeDays"), 0}});
    });
    add("/api/users/mood-code", get, true, [this](const QHttpServerRequest &, const QString &user) {
        QJsonObject o{{QStringLiteral("moodCode"), moodCodeOf(user)}};
        if (_moodEmojis.contains(user))
            o.insert(QStringLiteral("moodEmoji"), _moodEmojis.value(user));
        return json(o);
    });
    add("/api/users/mood-emoji", put, true, [this](const QHttpServerRequest &request, const QString &user) {
        const QString emoji = text(bodyOf(request), "emoji");
        // Every user's lookup shows it: an emoji, not a text.
        if (emoji.isEmpty() || emoji.size() > maxEmojiChars)
            return error(400, QStringLiteral("INVALID_EMOJI"));
        _moodEmojis.insert(user, emoji);
        saveProfile(user);
        return json({{QStringLiteral("success"), true}});
    });
    add("/api/users/lookup", get, true, [this](const QHttpServerRequest &request, const QString &) {
        const QString name = request.query().queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
        return json({{QStringLiteral("exists"), _accounts.exists(name)}, {QStringLiteral("username"), name.toLower()}});
    });
    add("/api/users/lookup-by-code", get, true, [this](const QHttpServerRequest &request, const QString &) {
        const QString code = request.query().queryItemValue(QStringLiteral("code"));
        // A user who never had a code cannot be found by one.
        const auto found = _usersByMoodCode.constFind(code);
        if (found == _usersByMoodCode.constEnd())
            return json({{QStringLiteral("found"), false}});
        const QString &name = *found;
        const Trust t = trustOf(name);
        QJsonObject o{{QStringLiteral("found"), true},         {QStringLiteral("username"), name},
                      {QStringLiteral("moodCode"), code},      {QStringLiteral("trustLevel"), t.level},
                      {QStringLiteral("trustEmoji"), t.emoji}, {QStringLiteral("trustLabel"), t.label}};
        if (_moodEmojis.contains(name))
            o.insert(QStringLiteral("moodEmoji"), _moodEmojis.value(name));
        return json(o);
    });
    add("/api/users/report", post, true, [this](const QHttpServerRequest &request, const QString &user) {
        const QJsonObject b = bodyOf(request);
        if (!_accounts.exists(text(b, "username")))
            return error(404, QStringLiteral("USER_NOT_FOUND"));
        if (++_reports[user] > reportLimit)
            return error(429, QStringLiteral("RATE_LIMITED"));
        _state.put(kReports, QString(), user, QJsonObject{{QStringLiteral("count"), _reports.value(user)}});
        return json({{QStringLiteral("success"), true}});
    });

    add("/api/real-contact/list", get, true, [this](const QHttpServerRequest &, const QString &user) {
        return json({{QStringLiteral("contacts"), _realContacts.value(user)}});
    });
    add("/api/real-contact/pairing-code", post, true,
        [this](const QHttpServerRequest &, const QString &user) {
            expirePairingCodes();
            // A user shows one code at a time; a few live on for a partner who just scanned one.
            QList<std::pair<qint64, QString>> own;
            for (auto it = _pairingCodes.cbegin(); it != _pairingCodes.cend(); ++it)
                if (it->user == user)
                    own.append({it->expires, it.key()});
            std::sort(own.begin(), own.end());
            for (qsizetype i = 0; i + maxPairingCodesPerUser <= own.size(); ++i)
                _pairingCodes.remove(own[i].second);
            // Six capitals and digits, like the pages' hint "ABC123".
            static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            QString code;
            do {
                code.clear();
                for (int i = 0; i < 6; ++i)
                    code.append(
                        QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]));
            } while (_pairingCodes.contains(code));
            _pairingCodes.insert(code, PairingCode{user, nowMs() + _pairingLifetimeMs});
            return json({{QStringLiteral("code"), code}});
        });
    const auto link = [this](const QString &a, const QString &b, const char *method) {
        for (const auto &[self, other] : {std::pair{a, b}, std::pair{b, a}}) {
            QJsonArray &list = _realContacts[self];
            bool known = false;
            for (const auto &c : list)
                known = known || c.toObject().value(QStringLiteral("contact_username")).toString() == other;
            if (known)
                continue;
            list.append(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                    {QStringLiteral("contact_username"), other},
                                    {QStringLiteral("verified_at"), now()},
                                    {QStringLiteral("verification_method"), QLatin1String(method)}});
            _state.put(kRealContacts, QString(), self, QJsonObject{{QStringLiteral("contacts"), list}});
        }
    };
    // A pairing through the code one user shows (as text and as QR code) is the "qr" method.
    add("/api/real-contact/pair", post, true, [this, link](const QHttpServerRequest &request, const QString &user) {
        expirePairingCodes();
        const QString code = text(bodyOf(request), "code");
        const auto it = _pairingCodes.constFind(code);
        if (it == _pairingCodes.constEnd())
            return error(404, QStringLiteral("Code ungültig oder abgelaufen"));
        if (it->user == user)
            return json({{QStringLiteral("success"), false},
                         {QStringLiteral("error"), QStringLiteral("Eigener Code kann nicht verwendet werden")}});
        const QString partner = it->user;
        _pairingCodes.remove(code);
        link(user, partner, "qr");
        return json({{QStringLiteral("success"), true}, {QStringLiteral("contact_username"), partner}});
    });
    // Two users' shakes within the window match, and both hear of it; a shake that finds no
    // partner within the window is answered without a match.
    addLate("/api/real-contact/shake", post, true,
            [this, link](const QHttpServerRequest &request, const QString &user, const Answer &answer) {
                if (text(bodyOf(request), "gestureHash").size() != 32)
                    return answer(error(400, QStringLiteral("INVALID_GESTURE")));
                for (qsizetype i = 0; i < _shakes.size(); ++i) {
                    if (_shakes[i].user == user)
                        continue;
                    const PendingShake partner = _shakes.takeAt(i);
                    link(user, partner.user, "shake");
                    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
                    const auto matched = [&session](const QString &other) {
                        return json({{QStringLiteral("matched"), true},
                                     {QStringLiteral("contact_username"), other},
                                     {QStringLiteral("session_id"), session}});
                    };
                    partner.answer(matched(user));
                    return answer(matched(partner.user));
                }
                const quint64 id = ++_shakeCount;
                _shakes.append({user, id, answer});
                QTimer::singleShot(_shakeWindowMs, &_http, [this, id] {
                    for (qsizetype i = 0; i < _shakes.size(); ++i)
                        if (_shakes[i].id == id)
                            return _shakes.takeAt(i).answer(json({{QStringLiteral("matched"), false}}));
                });
            });

    // Parental controls: the PIN hash of setup guards every later change. The status answers
    // every member of the wire table, the defaults for what was never set.
    const auto statusOf = [this](const QString &user) {
        const Parental &p = _parental[user];
        QJsonObject o{{QStringLiteral("enabled"), p.enabled},
                      {QStringLiteral("allowedContacts"), QJsonArray()},
                      {QStringLiteral("timeWindowStart"), QJsonValue()},
                      {QStringLiteral("timeWindowEnd"), QJsonValue()},
                      {QStringLiteral("dailyMessageLimit"), QJsonValue()},
                      {QStringLiteral("blockedWords"), QJsonArray()},
                      {QStringLiteral("contactApprovalMode"), QStringLiteral("whitelist")},
                      {QStringLiteral("blockMedia"), false},
                      {QStringLiteral("emergencyContacts"), QJsonArray()},
                      {QStringLiteral("paused"), false},
                      {QStringLiteral("ageProfile"), QJsonValue()}};
        for (auto it = p.settings.begin(); it != p.settings.end(); ++it)
            o.insert(it.key(), it.value());
        const SentToday sent = _sentToday.value(user);
        const bool today = sent.date == QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        o.insert(QStringLiteral("dailyMessageCount"), today ? sent.count : 0);
        o.insert(QStringLiteral("dailyMessageDate"), today ? QJsonValue(sent.date) : QJsonValue());
        return o;
    };
    add("/api/parental/status", get, true,
        [statusOf](const QHttpServerRequest &, const QString &user) { return json(statusOf(user)); });
    // Every route that takes the PIN or its hash counts towards the lock, and none answers while
    // it holds: a guess through any of them is a guess.
    add("/api/parental/verify-pin", post, true, [this](const QHttpServerRequest &request, const QString &user) {
        if (auto refused = pinRefusal(user))
            return *refused;
        const Parental &p = _parental[user];
        if (!p.enabled)
            return json({{QStringLiteral("valid"), false}});
        const QString hash = QString::fromLatin1(digest(text(bodyOf(request), "pin")).toHex());
        countPin(user, hash == p.pinHash);
        return json({{QStringLiteral("valid"), hash == p.pinHash}});
    });
    add("/api/parental/setup", post, true, [this](const QHttpServerRequest &request, const QString &user) {
        const QJsonObject b = bodyOf(request);
        Parental &p = _parental[user];
        if (p.enabled) {
            if (auto refused = pinRefusal(user))
                return *refused;
            const bool right = QString::fromLatin1(header(request, "X-Parental-Pin")) == p.pinHash;
            countPin(user, right);
            if (!right)
                return error(403, QStringLiteral("INVALID_PIN"));
        }
        if (text(b, "pin").size() < 4 || text(b, "pin").size() > maxPinChars)
            return error(400, QStringLiteral("INVALID_PIN"));
        if (!isBoundedTextList(b.value(QStringLiteral("allowedContacts"))))
            return error(400, QStringLiteral("INVALID_VALUE"));
        p.enabled = true;
        p.pinHash = QString::fromLatin1(digest(text(b, "pin")).toHex());
        p.settings.insert(QStringLiteral("allowedContacts"), b.value(QStringLiteral("allowedContacts")).toArray());
        saveParental(user);
        return json({{QStringLiteral("success"), true}});
    });
    add("/api/parental/disable", post, true, [this](const QHttpServerRequest &request, const QString &user) {
        if (auto refused = pinRefusal(user))
            return *refused;
        Parental &p = _parental[user];
        if (!p.enabled)
            return error(403, QStringLiteral("INVALID_PIN"));
        const bool right = QString::fromLatin1(digest(text(bodyOf(request), "pin")).toHex()) == p.pinHash;
        countPin(user, right);
        if (!right)
            return error(403, QStringLiteral("INVALID_PIN"));
        p = Parental{};
        saveParental(user);
        return json({{QStringLiteral("success"), true}});
    });
    // A guarded change names its body members and the status members they go to, and refuses a
    // value of the wrong type (400) without storing anything.
    using Check = bool (*)(const QJsonValue &);
    const auto guarded = [this](const char *path, int method, QList<std::pair<const char *, const char *>> members,
                                Check valid) {
        add(path, method, true, [this, members, valid](const QHttpServerRequest &request, const QString &user) {
            if (auto refused = pinRefusal(user))
                return *refused;
            Parental &p = _parental[user];
            if (!p.enabled)
                return error(403, QStringLiteral("INVALID_PIN"));
            const bool right = QString::fromLatin1(header(request, "X-Parental-Pin")) == p.pinHash;
            countPin(user, right);
            if (!right)
                return error(403, QStringLiteral("INVALID_PIN"));
            const QJsonObject b = bodyOf(request);
            for (const auto &[member, setting] : members)
                if (!valid(b.value(QLatin1String(member))))
                    return error(400, QStringLiteral("INVALID_VALUE"));
            for (const auto &[member, setting] : members)
                p.settings.insert(QLatin1String(setting), b.value(QLatin1String(member)));
            saveParental(user);
            return json({{QStringLiteral("success"), true}});
        });
    };
    const Check isName = [](const QJsonValue &v) { return v.isString() && v.toString().size() <= maxNameChars; };
    const Check isBool = [](const QJsonValue &v) { return v.isBool(); };
    const Check isList = [](const QJsonValue &v) { return isBoundedTextList(v); };
    // A whole number from none to the bound; the range is checked on the double, before any
    // conversion to an integer.
    const Check isLimit = [](const QJsonValue &v) {
        if (v.isNull())
            return true;
        const double d = v.toDouble(-1);
        return v.isDouble() && d >= 0 && d <= double(maxDailyMessageLimit) && std::trunc(d) == d;
    };
    const Check isTime = [](const QJsonValue &v) {
        static const QRegularExpression hhmm(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
        return v.isNull() || (v.isString() && hhmm.match(v.toString()).hasMatch());
    };
    guarded("/api/parental/age-profile", post, {{"profile", "ageProfile"}}, isName);
    guarded("/api/parental/emergency-contacts", put, {{"contacts", "emergencyContacts"}}, isList);
    guarded("/api/parental/block-media", put, {{"block", "blockMedia"}}, isBool);
    guarded("/api/parental/contact-mode", put, {{"mode", "contactApprovalMode"}}, isName);
    guarded("/api/parental/blocked-words", put, {{"words", "blockedWords"}}, isList);
    guarded("/api/parental/message-limit", put, {{"limit", "dailyMessageLimit"}}, isLimit);
    guarded("/api/parental/time-window", put, {{"start", "timeWindowStart"}, {"end", "timeWindowEnd"}}, isTime);
    guarded("/api/parental/pause", put, {{"paused", "paused"}}, isBool);

    add("/api/verification/status", get, true, [this](const QHttpServerRequest &, const QString &user) {
        const Verification &v = _verification[user];
        return json({{QStringLiteral("role"), v.role},
                     {QStringLiteral("plan"), QStringLiteral("free")},
                     {QStringLiteral("currentRequest"), v.request.isEmpty() ? QJsonValue() : QJsonValue(v.request)}});
    });
    add("/api/verification/inquiries", get, true, [this](const QHttpServerRequest &, const QString &user) {
        return json({{QStringLiteral("inquiries"), _verification[user].inquiries}});
    });
    add("/api/verification/request", post, true, [this](const QHttpServerRequest &request, const QString &user) {
        QString reason;
        const auto form = multipart(request);
        if (!form)
            return error(400, QStringLiteral("INVALID_FORM"));
        for (const Part &part : *form)
            if (part.name == "reason")
                reason = QString::fromUtf8(part.body).trimmed();
        if (reason.isEmpty())
            return error(422, QStringLiteral("Bitte eine Begründung angeben"));
        if (reason.size() > maxMessageChars)
            return error(422, QStringLiteral("TOO_LONG"));
        Verification &v = _verification[user];
        // A rejected request or one with an open question may be asked again; a pending one not.
        if (v.request.value(QStringLiteral("status")).toString() == QLatin1String("pending"))
            return error(409, QStringLiteral("Es läuft bereits eine Anfrage"));
        v.request = {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {QStringLiteral("status"), QStringLiteral("pending")},
                     {QStringLiteral("reason"), reason},
                     {QStringLiteral("created_at"), now()}};
        saveVerification(user);
        return json({{QStringLiteral("success"), true}, {QStringLiteral("request"), v.request}}, 201);
    });

    add("/api/support/tickets", get, true, [this](const QHttpServerRequest &, const QString &user) {
        QJsonArray list;
        for (const Ticket &t : _tickets) {
            if (t.owner != user)
                continue;
            QJsonObject o = t.data;
            o.insert(QStringLiteral("messages"), t.messages);
            list.append(o);
        }
        return json({{QStringLiteral("tickets"), list}});
    });
    add("/api/support/tickets", post, true, [this](const QHttpServerRequest &request, const QString &user) {
        const QJsonObject b = bodyOf(request);
        if (text(b, "message").trimmed().isEmpty())
            return error(400, QStringLiteral("MESSAGE_REQUIRED"));
        if (text(b, "message").size() > maxMessageChars || text(b, "subject").size() > maxSubjectChars ||
            text(b, "category").size() > maxSubjectChars)
            return error(400, QStringLiteral("TOO_LONG"));
        if (std::count_if(_tickets.cbegin(), _tickets.cend(), [&user](const Ticket &t) { return t.owner == user; }) >=
            maxTicketsPerUser)
            return error(429, QStringLiteral("TOO_MANY_TICKETS"));
        Ticket t;
        t.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        t.owner = user;
        const QString at = now();
        t.data = {{QStringLiteral("id"), t.id},
                  {QStringLiteral("category"), text(b, "category")},
                  {QStringLiteral("subject"), text(b, "subject")},
                  {QStringLiteral("status"), QStringLiteral("open")},
                  {QStringLiteral("created_at"), at},
                  {QStringLiteral("updated_at"), at}};
        addTicketMessage(t, QStringLiteral("user"), text(b, "message"));
        _tickets.append(t);
        return json({{QStringLiteral("success"), true}, {QStringLiteral("ticket"), t.data}});
    });
    _http.route(QStringLiteral("/api/support/tickets/<arg>/messages"), Method::Post,
                [this](const QString &, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    serve(request, responder, true, [this](const QHttpServerRequest &r, const QString &user) {
                        // The id is the one segment between the fixed parts, decoded once.
                        const QString raw = r.url().path(QUrl::FullyEncoded);
                        const QString prefix = QStringLiteral("/api/support/tickets/");
                        const QString id = QUrl::fromPercentEncoding(
                            raw.mid(prefix.size(), raw.size() - prefix.size() - 9).toLatin1());
                        const QString message = text(bodyOf(r), "message");
                        for (Ticket &t : _tickets) {
                            if (t.id == id && t.owner == user) {
                                if (message.trimmed().isEmpty())
                                    return error(400, QStringLiteral("MESSAGE_REQUIRED"));
                                if (message.size() > maxMessageChars)
                                    return error(400, QStringLiteral("TOO_LONG"));
                                if (t.messages.size() >= maxMessagesPerTicket)
                                    return error(429, QStringLiteral("TOO_MANY_MESSAGES"));
                                addTicketMessage(t, QStringLiteral("user"), message);
                                return json({{QStringLiteral("success"), true}});
                            }
                        }
                        return error(404, QStringLiteral("TICKET_NOT_FOUND"));
                    });
                });

    // The listener reads uploads itself (streamUpload()); a request it leaves to the server (one
    // sent whole behind another on the connection) is read the same way, from memory.
    add("/upload", post, true, [this](const QHttpServerRequest &request, const QString &) {
        UploadReceiver receiver(_uploads, header(request, "Content-Type"));
        receiver.feed(request.body());
        return receiver.finish();
    });
    // Files are fetched by whoever holds the unguessable address (it travels end-to-end
    // encrypted); image loaders send no bearer token.
    _http.route(
        QStringLiteral("/uploads/<arg>"), Method::Get,
        [this](const QString &name, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            serve(request, responder, false, [this, name](const QHttpServerRequest &, const QString &) {
                const auto found = _uploads.find(name);
                if (!found || !QFileInfo(found->path).isReadable())
                    return error(404, QStringLiteral("NOT_FOUND"));
                return Reply{200, {}, found->contentType, found->path};
            });
        });
}

void HttpApi::addTicketMessage(Ticket &ticket, const QString &sender, const QString &body)
{
    const QString at = now();
    ticket.messages.append(QJsonObject{{QStringLiteral("sender"), sender},
                                       {QStringLiteral("body"), body},
                                       {QStringLiteral("created_at"), at}});
    ticket.data.insert(QStringLiteral("updated_at"), at);
    saveTicket(ticket);
}

void HttpApi::saveTicket(const Ticket &ticket)
{
    _state.put(kTickets, ticket.owner, ticket.id,
               QJsonObject{{QStringLiteral("data"), ticket.data}, {QStringLiteral("messages"), ticket.messages}});
}

void HttpApi::saveProfile(const QString &user)
{
    QJsonObject o;
    if (const auto code = _moodCodes.constFind(user); code != _moodCodes.constEnd())
        o.insert(QStringLiteral("moodCode"), *code);
    if (const auto emoji = _moodEmojis.constFind(user); emoji != _moodEmojis.constEnd())
        o.insert(QStringLiteral("moodEmoji"), *emoji);
    _state.put(kProfiles, QString(), user, o);
}

void HttpApi::saveParental(const QString &user)
{
    const Parental &p = _parental[user];
    _state.put(kParental, QString(), user,
               QJsonObject{{QStringLiteral("enabled"), p.enabled},
                           {QStringLiteral("pinHash"), p.pinHash},
                           {QStringLiteral("settings"), p.settings}});
}

void HttpApi::saveVerification(const QString &user)
{
    const Verification &v = _verification[user];
    _state.put(kVerification, QString(), user,
               QJsonObject{{QStringLiteral("role"), v.role},
                           {QStringLiteral("request"), v.request},
                           {QStringLiteral("inquiries"), v.inquiries}});
}

void HttpApi::loadState()
{
    const auto each = [this](const char *area, const std::function<void(const QString &, const QJsonObject &)> &f) {
        for (const StateFile::Record &r : _state.load(area))
            f(r.key, r.object());
    };
    each(kRecovery, [this](const QString &user, const QJsonObject &o) {
        _recoveryDigests.insert(user, QByteArray::fromHex(o.value(QStringLiteral("digest")).toString().toLatin1()));
    });
    // A code used before the restart stays used, though the command line names it again.
    each(kInviteUsed, [this](const QString &code, const QJsonObject &) { _invites.remove(code); });
    each(kProfiles, [this](const QString &user, const QJsonObject &o) {
        if (o.value(QStringLiteral("moodCode")).isString()) {
            _moodCodes.insert(user, o.value(QStringLiteral("moodCode")).toString());
            _usersByMoodCode.insert(o.value(QStringLiteral("moodCode")).toString(), user);
        }
        if (o.value(QStringLiteral("moodEmoji")).isString())
            _moodEmojis.insert(user, o.value(QStringLiteral("moodEmoji")).toString());
    });
    each(kReports, [this](const QString &user, const QJsonObject &o) {
        _reports.insert(user, o.value(QStringLiteral("count")).toInt());
    });
    each(kRealContacts, [this](const QString &user, const QJsonObject &o) {
        _realContacts.insert(user, o.value(QStringLiteral("contacts")).toArray());
    });
    each(kParental, [this](const QString &user, const QJsonObject &o) {
        _parental.insert(user, Parental{o.value(QStringLiteral("enabled")).toBool(),
                                        o.value(QStringLiteral("pinHash")).toString(),
                                        o.value(QStringLiteral("settings")).toObject()});
    });
    each(kSentToday, [this](const QString &user, const QJsonObject &o) {
        _sentToday.insert(user, SentToday{o.value(QStringLiteral("date")).toString(),
                                          o.value(QStringLiteral("count")).toInt()});
    });
    each(kVerification, [this](const QString &user, const QJsonObject &o) {
        _verification.insert(user, Verification{o.value(QStringLiteral("role")).toString(QStringLiteral("user")),
                                                o.value(QStringLiteral("request")).toObject(),
                                                o.value(QStringLiteral("inquiries")).toArray()});
    });
    for (const StateFile::Record &r : _state.load(kTickets)) {
        const QJsonObject o = r.object();
        _tickets.append(Ticket{r.key, r.owner, o.value(QStringLiteral("data")).toObject(),
                               o.value(QStringLiteral("messages")).toArray()});
    }
    each(kUploads, [this](const QString &name, const QJsonObject &o) {
        _uploads.add(name, UploadStore::File{QDir(_state.uploadFolder()).filePath(name),
                                             o.value(QStringLiteral("contentType")).toString().toUtf8()});
    });
}

void HttpApi::registerControl()
{
    const auto loopbackOnly = [](const QHttpServerRequest &request) { return request.remoteAddress().isLoopback(); };
    _http.route(QStringLiteral("/_control/http/force"), Method::Post,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    const QJsonObject b = bodyOf(request);
                    const QString path = text(b, "path");
                    Forced f{b.value(QStringLiteral("status")).toInt(0), b.value(QStringLiteral("delayMs")).toInt(0),
                             QJsonDocument(b.value(QStringLiteral("body")).toObject()).toJson(QJsonDocument::Compact)};
                    if (f.status == 0 && f.delayMs == 0)
                        _forced.remove(path);
                    else
                        _forced.insert(path, f);
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}}).toJson(),
                                    "application/json");
                });
    _http.route(QStringLiteral("/_control/http/requests"), Method::Get,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    QJsonArray paths;
                    for (const QString &path : _requestLog)
                        paths.append(path);
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("count"), _requestCount},
                                                              {QStringLiteral("paths"), paths}})
                                        .toJson(QJsonDocument::Compact),
                                    "application/json");
                });
    _http.route(QStringLiteral("/_control/http/shake-window"), Method::Post,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    const int ms = bodyOf(request).value(QStringLiteral("ms")).toInt(0);
                    _shakeWindowMs = ms > 0 ? ms : defaultShakeWindowMs;
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}}).toJson(),
                                    "application/json");
                });
    _http.route(QStringLiteral("/_control/http/pin-lock"), Method::Post,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    const qint64 ms = bodyOf(request).value(QStringLiteral("ms")).toInteger(0);
                    _pinLockMs = ms > 0 ? ms : defaultPinLockMs;
                    _pinGuards.clear();
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}}).toJson(),
                                    "application/json");
                });
    _http.route(QStringLiteral("/_control/http/pairing-lifetime"), Method::Post,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    const qint64 ms = bodyOf(request).value(QStringLiteral("ms")).toInteger(0);
                    _pairingLifetimeMs = ms > 0 ? ms : defaultPairingLifetimeMs;
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}}).toJson(),
                                    "application/json");
                });
    // Where the stored files are: each upload's address, its file and the file's size.
    _http.route(QStringLiteral("/_control/http/uploads"), Method::Get,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    QJsonArray files;
                    for (auto it = _uploads.files().cbegin(); it != _uploads.files().cend(); ++it)
                        files.append(QJsonObject{{QStringLiteral("url"), QString(QStringLiteral("/uploads/") + it.key())},
                                                 {QStringLiteral("path"), it->path},
                                                 {QStringLiteral("size"), QFileInfo(it->path).size()}});
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("files"), files}})
                                        .toJson(QJsonDocument::Compact),
                                    "application/json");
                });
    // A user's mood code (made on first use), for tests that look the user up by it.
    _http.route(QStringLiteral("/_control/mood-code"), Method::Get,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    const QString user = request.query().queryItemValue(QStringLiteral("user")).toLower();
                    if (!_accounts.exists(user))
                        return responder.write(QHttpServerResponder::StatusCode::NotFound);
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("moodCode"), moodCodeOf(user)}})
                                        .toJson(QJsonDocument::Compact),
                                    "application/json");
                });
    // An answer from support to one of the user's tickets (the newest when "ticketId" is
    // missing), with an optional new status; the user's sessions hear "support_reply".
    _http.route(QStringLiteral("/_control/support/answer"), Method::Post,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    const QJsonObject b = bodyOf(request);
                    const QString user = text(b, "user").toLower();
                    const QString id = text(b, "ticketId");
                    Ticket *ticket = nullptr;
                    for (Ticket &t : _tickets)
                        if (t.owner == user && (id.isEmpty() || t.id == id))
                            ticket = &t;
                    if (!ticket || text(b, "message").isEmpty())
                        return responder.write(QHttpServerResponder::StatusCode::NotFound);
                    addTicketMessage(*ticket, QStringLiteral("admin"), text(b, "message"));
                    if (b.value(QStringLiteral("status")).isString()) {
                        ticket->data.insert(QStringLiteral("status"), text(b, "status"));
                        saveTicket(*ticket);
                    }
                    const QByteArray frame = QJsonDocument(
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("support_reply")},
                                    {QStringLiteral("payload"), QJsonObject{{QStringLiteral("ticketId"), ticket->id}}}})
                                                 .toJson(QJsonDocument::Compact);
                    const auto sessions = _sessions.ofUser(user);
                    for (Session *s : sessions)
                        s->sendText(QString::fromUtf8(frame));
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("ticketId"), ticket->id},
                                                              {QStringLiteral("sent"), int(sessions.size())}})
                                        .toJson(QJsonDocument::Compact),
                                    "application/json");
                });
    // A user's verification as an administrator leaves it: "role" (e.g. "premium" once verified),
    // "status" of the current request ("pending", "rejected", "inquiry"; "none" removes it) and,
    // with "message", a question of the administrator added to the inquiries.
    _http.route(QStringLiteral("/_control/verification"), Method::Post,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    const QJsonObject b = bodyOf(request);
                    const QString user = text(b, "user").toLower();
                    if (!_accounts.exists(user))
                        return responder.write(QHttpServerResponder::StatusCode::NotFound);
                    Verification &v = _verification[user];
                    if (b.value(QStringLiteral("role")).isString())
                        v.role = text(b, "role");
                    const QString status = text(b, "status");
                    if (status == QLatin1String("none")) {
                        v.request = {};
                    } else if (!status.isEmpty()) {
                        if (v.request.isEmpty())
                            v.request = {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                         {QStringLiteral("created_at"), now()}};
                        v.request.insert(QStringLiteral("status"), status);
                    }
                    if (!text(b, "message").isEmpty())
                        v.inquiries.append(QJsonObject{{QStringLiteral("message"), text(b, "message")},
                                                       {QStringLiteral("created_at"), now()}});
                    saveVerification(user);
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}}).toJson(),
                                    "application/json");
                });
    _http.route(QStringLiteral("/_control/http/invite"), Method::Post,
                [this, loopbackOnly](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                    if (!loopbackOnly(request))
                        return responder.write(QHttpServerResponder::StatusCode::Forbidden);
                    _invites.insert(text(bodyOf(request), "code"));
                    responder.write(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}}).toJson(),
                                    "application/json");
                });
}

} // namespace korvelin::devservice
