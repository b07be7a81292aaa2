#pragma once
// One HTTPS exchange as a coroutine: the common ground of the JSON client, the upload, the
// multipart requests and the static support, report and account helpers.
//
// The network manager is shared between the requests of one owner and the coroutines still
// running: an owner destroyed mid-request drops its share, the request runs to its end on the
// event loop, and only the awaiting caller sees the answer (it checks its own QPointer). Replies
// and managers are freed with deleteLater, never from inside their own signals.
//
// An answer with an HTTP status is an answer, whatever the status; a failure of the exchange
// itself (name resolution, connection, TLS, a broken answer, the time-out) throws RequestError.

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

class QNetworkAccessManager;

namespace korvelin::http {

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

struct Answer {
    int status = 0;
    QByteArray body;
};

class RequestError : public std::runtime_error {
public:
    enum class Kind { Network, Timeout };
    RequestError(Kind kind, QNetworkReply::NetworkError code, const std::string &what)
        : std::runtime_error(what), _kind(kind), _code(code)
    {
    }
    [[nodiscard]] Kind kind() const { return _kind; }
    [[nodiscard]] QNetworkReply::NetworkError code() const { return _code; }

private:
    Kind _kind;
    QNetworkReply::NetworkError _code;
};

// A text field or a file of a multipart/form-data body.
struct FormField {
    QByteArray name;
    QByteArray value;
};
struct FormFile {
    QByteArray name;
    QString fileName;
    QByteArray contentType;
    QByteArray bytes;
};

struct Request {
    QByteArray verb = "GET";
    QUrl url;
    RawHeaders headers;
    QByteArray body;
    // When either list is not empty the body is multipart/form-data built from them (and
    // `body` is ignored); the multipart content type with its boundary is set here.
    std::vector<FormField> formFields;
    std::vector<FormFile> formFiles;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Whole exchange; zero waits for ever.
    std::chrono::milliseconds timeout{0};
    // Longest pause without any bytes moving; zero for none. Suits uploads, whose length has no
    // sensible upper bound while a dead connection must still end.
    std::chrono::milliseconds stallTimeout{0};

    [[nodiscard]] bool isMultipart() const { return !formFields.empty() || !formFiles.empty(); }
};

// A manager that is deleted on the event loop once its last holder lets go.
[[nodiscard]] std::shared_ptr<QNetworkAccessManager> makeNetworkManager();

// Sends the request and waits for the whole answer. Redirects are not followed: a bearer token
// must not travel on to another address, and callers decide by the status.
[[nodiscard]] QCoro::Task<Answer> send(std::shared_ptr<QNetworkAccessManager> manager, Request request);

} // namespace korvelin::http
