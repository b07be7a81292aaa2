#pragma once
// A tiny HTTPS service for unit tests of the request layers: it records every request and
// answers from a table of canned answers keyed by path (without the query). An answer can be
// held back for good, so a client's time-out can be shown without waiting for a real one.
//
// Listens on 127.0.0.1 with the test certificates (KORVELIN_TEST_CERTS); clients reach it as
// "127.0.0.1:PORT" and trust it through endpoint().

#include "net/service_endpoint.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace korvelin::testing {

class HttpsResponder : public QAbstractHttpServer {
    Q_OBJECT
public:
    struct Recorded {
        QByteArray method;
        QByteArray path; // percent-encoded, as sent
        QByteArray query; // percent-encoded, as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // When it was read, in ms since the record was last cleared, and what it was answered
        // (the status, or 0 while it is held).
        qint64 atMs = 0;
        int answered = 0;

        // The value of a header (names compare without case); empty when missing.
        [[nodiscard]] QByteArray header(const QByteArray &name) const;
        [[nodiscard]] bool hasHeader(const QByteArray &name) const;
    };
    struct Answer {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json";
        bool hold = false; // never answer
    };

    explicit HttpsResponder(QObject *parent = nullptr);
    ~HttpsResponder() override;

    // False when the certificates cannot be read or no port is free.
    bool start();
    [[nodiscard]] quint16 port() const { return _port; }
    // "127.0.0.1:PORT", the service host as the client settings hold it (by address: a test does
    // not depend on the machine's name lookup).
    [[nodiscard]] QString host() const;
    [[nodiscard]] QString baseUrl() const { return QStringLiteral("https://") + host(); }
    [[nodiscard]] ServiceEndpoint endpoint() const;
    [[nodiscard]] QSslConfiguration clientSsl() const { return endpoint().sslConfiguration(); }

    void setAnswer(const QByteArray &path, Answer answer) { _answers.insert(path, std::move(answer)); }
    void setDefaultAnswer(Answer answer) { _default = std::move(answer); }
    // Closes the connections of the requests held so far, which their clients then see fail.
    void dropHeld();

    [[nodiscard]] const QList<Recorded> &requests() const { return _requests; }
    // Forgets what was recorded. Requests a previous case's client wrote before it gave up are
    // already in this process's socket buffers on loopback: they are read and dropped first, so
    // they cannot show up in the next case's record.
    void clear();
    [[nodiscard]] int count() const { return static_cast<int>(_requests.size()); }
    [[nodiscard]] const Recorded &last() const { return _requests.constLast(); }
    // The record in one line per request ("GET /path +12 ms: 200"), for the message of a case
    // that failed.
    [[nodiscard]] QString describe() const;

Q_SIGNALS:
    void received();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    QHash<QByteArray, Answer> _answers;
    Answer _default;
    QList<Recorded> _requests;
    QList<QPointer<QTcpSocket>> _held;
    QElapsedTimer _sinceClear;
    quint16 _port = 0;
};

// Runs a task to its end on a nested event loop and hands back its value or rethrows its
// exception. (QCoro::waitFor itself never returns when the task throws.)
template <typename T>
T runTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> inner, std::exception_ptr &out) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(inner);
        } catch (...) {
            out = std::current_exception();
            co_return std::nullopt;
        }
    };
    auto result = QCoro::waitFor(guarded(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// Splits a multipart/form-data body; each part's headers (lower-case names) and body.
struct FormPart {
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    [[nodiscard]] QByteArray dispositionParameter(const QByteArray &name) const;
};
[[nodiscard]] QList<FormPart> parseMultipart(const QByteArray &contentType, const QByteArray &body);

} // namespace korvelin::testing
