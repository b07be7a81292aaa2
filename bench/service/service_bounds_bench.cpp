// The local service (Release build) against hostile clients over TLS on loopback: for each case
// that once grew it, a fresh service, its resident memory when idle, at the peak of
// the case (sampled every 10 ms) and 1.5 s after it, beside the goal: flat, at most a few MB
// above the idle figure after the case, and no body held whole at its peak (WebSocket frames are
// held whole: the frame bound bounds those). Then the latency of another user's knocks, to the
// flooded recipient and to another one, while one user floods a recipient with 1 MB frames: in
// the flood's burst (the first 64 MiB of the byte budget) and after it, at the budget's rate.
//
//   korvelin-service-bounds-bench [--quick] [--memory | --knocks] [--only WORD]
//     --quick: smaller bodies, fewer frames, a shorter flood; --memory, --knocks: that part alone;
//     --only: the memory cases whose name contains WORD
//
// The sanitizer build holds freed memory back, so only this build's figures mean anything.

#include "bench_support.h"
#include "dev_service_fixture.h"
#include "raw_http_answer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using korvelin::testing::DevService;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The process's resident memory in kB (0 when unknown).
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The peak of the resident memory while it runs, read every 10 ms on a thread of its own (the
// bench's own thread is busy writing).
class Sampler {
public:
    explicit Sampler(qint64 pid) : _pid(pid), _peak(residentKb(pid))
    {
        _thread = std::thread([this] {
            while (!_stop.load()) {
                _peak.store(std::max(_peak.load(), residentKb(_pid)));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Sampler() { finish(); }
    qint64 finish()
    {
        if (_thread.joinable()) {
            _stop.store(true);
            _thread.join();
        }
        return _peak.load();
    }

private:
    qint64 _pid;
    std::atomic<qint64> _peak;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// A raw TLS connection that writes whatever it is given, blocking.
class Raw {
public:
    bool open(const DevService &service)
    {
        socket.setSslConfiguration(DevService::trustingSsl());
        socket.connectToHostEncrypted(s("127.0.0.1"), service.port(), s("localhost"));
        return socket.waitForEncrypted(30000);
    }
    // Writes the bytes; false once the service has answered or closed (a client that hears a
    // refusal stops sending).
    bool write(const QByteArray &bytes)
    {
        if (answered())
            return false;
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState)
            if (!socket.waitForBytesWritten(30000))
                break;
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    bool answered()
    {
        (void)socket.waitForReadyRead(0);
        _got += socket.readAll();
        return !_got.isEmpty() || socket.state() != QAbstractSocket::ConnectedState;
    }
    // The status of the next whole answer (interim ones skipped); 0 when none comes in time.
    int status(int ms = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            _got += socket.readAll();
            if (const auto answer = korvelin::testing::takeHttpAnswer(_got))
                return answer->status;
            if (clock.elapsed() > ms ||
                (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0))
                return 0;
            (void)socket.waitForReadyRead(100);
        }
    }
    QSslSocket socket;

private:
    QByteArray _got;
};

// A WebSocket of the bench, on the event loop.
class Peer {
public:
    Peer()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            if (text.size() < 4096) {
                const QJsonObject f = QJsonDocument::fromJson(text.toUtf8()).object();
                const QString type = f.value(s("type")).toString();
                if (type == s("auth_ok"))
                    token = f.value(s("payload")).toObject().value(s("token")).toString();
                else if (type == s("auth_error"))
                    ++authErrors;
                else if (type == s("error"))
                    ++errors;
            }
            if (text == s("pong"))
                ++pongs;
            if (onText)
                onText(text);
        });
    }
    bool open(const DevService &service)
    {
        socket.setSslConfiguration(DevService::trustingSsl());
        socket.open(QUrl(s("wss://") + service.host() + s("/ws")));
        return korvelin::bench::runUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                                         30000);
    }
    void send(const QJsonObject &frame)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    void auth(const QString &user, const QString &deviceId = {})
    {
        QJsonObject p{{s("username"), user}, {s("password"), QString(user + s("1234"))}};
        if (!deviceId.isEmpty())
            p.insert(s("deviceId"), deviceId);
        send({{s("type"), s("auth")}, {s("payload"), p}});
    }
    bool signIn(const DevService &service, const QString &user)
    {
        if (!open(service))
            return false;
        auth(user);
        return korvelin::bench::runUntil([&] { return !token.isEmpty(); }, 30000);
    }
    // Writes what is queued before going on (the bench does not pile up megabytes itself).
    void drain()
    {
        (void)korvelin::bench::runUntil([&] { return socket.bytesToWrite() < 4 * kMiB; }, 60000);
    }
    // Until the service has gone through all this sent (it answers a ping after them).
    bool settle()
    {
        const int before = pongs;
        socket.sendTextMessage(s("ping"));
        return korvelin::bench::runUntil([&] { return pongs > before; }, 120000);
    }
    QWebSocket socket;
    QString token;
    int pongs = 0;
    int authErrors = 0;
    int errors = 0;
    std::function<void(const QString &)> onText;
};

// A WebSocket client on a raw TLS connection, framing by hand (with a mask of zeros: cheap), so
// that what waits to be written, encrypted or not, is known.
class RawWebSocket {
public:
    static QByteArray frame(const QByteArray &text)
    {
        QByteArray f("\x81", 1);
        const qint64 n = text.size();
        if (n < 126) {
            f.append(char(0x80 | n));
        } else if (n < 65536) {
            f.append(char(0x80 | 126));
            f.append(char(n >> 8));
            f.append(char(n & 0xff));
        } else {
            f.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                f.append(char((n >> shift) & 0xff));
        }
        f.append(QByteArray(4, '\0'));
        f.append(text);
        return f;
    }
    bool signIn(const DevService &service, const QString &user)
    {
        if (!raw.open(service))
            return false;
        raw.socket.write(
            "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray handshake;
        QElapsedTimer wait;
        wait.start();
        while (!handshake.contains("\r\n\r\n") && wait.elapsed() < 30000) {
            (void)raw.socket.waitForReadyRead(100);
            handshake += raw.socket.readAll();
        }
        if (!handshake.startsWith("HTTP/1.1 101"))
            return false;
        raw.socket.write(
            frame(QJsonDocument(
                      QJsonObject{{s("type"), s("auth")},
                                  {s("payload"), QJsonObject{{s("username"), user},
                                                             {s("password"), QString(user + s("1234"))}}}})
                      .toJson(QJsonDocument::Compact)));
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (!got.contains("auth_ok") && clock.elapsed() < 30000) {
            (void)raw.socket.waitForReadyRead(100);
            got += raw.socket.readAll();
        }
        return got.contains("auth_ok");
    }
    // Bytes written but not yet handed to the network.
    qint64 pending() const { return raw.socket.bytesToWrite() + raw.socket.encryptedBytesToWrite(); }
    Raw raw;
};

QByteArray uploadHead(const QString &token, qint64 length, bool chunked = false)
{
    return "POST /upload HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token.toLatin1() +
           "\r\nContent-Type: multipart/form-data; boundary=b0und\r\n" +
           (chunked ? QByteArray("Transfer-Encoding: chunked\r\n\r\n")
                    : "Content-Length: " + QByteArray::number(length) + "\r\n\r\n");
}

const QByteArray &mebibyte()
{
    static const QByteArray bytes(kMiB, 'x');
    return bytes;
}

// Sends `total` bytes of filler (in mebibyte pieces, each framed by `frame`) until the service
// answers; the answer's status.
int fill(Raw &raw, qint64 total, const std::function<QByteArray(const QByteArray &)> &frame = {})
{
    for (qint64 sent = 0; sent < total; sent += kMiB) {
        const QByteArray piece = mebibyte().left(std::min(kMiB, total - sent));
        if (!raw.write(frame ? frame(piece) : piece))
            break;
    }
    return raw.status();
}

// A WebSocket frame is held whole while it is read and answered (as JSON, in Qt's copies of it):
// the frame bound, not a goal on the peak, bounds what such a case holds at once.
constexpr const char *wholeFrames = "(peak: frames are held whole, up to the 16 MiB frame bound)";

struct Case {
    QByteArray name;
    bool control = false;                     // the control interface on (it keeps what it records)
    const char *peakNote = nullptr;           // instead of the peak goal: what bounds the peak
    std::function<QString(DevService &)> run; // what the service answered
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool quick = false;
    bool memory = true;
    bool knocks = true;
    QByteArray only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        if (std::strcmp(argv[i], "--memory") == 0)
            knocks = false;
        if (std::strcmp(argv[i], "--knocks") == 0)
            memory = false;
    }
    qputenv("KORVELIN_DEV_SERVICE", KORVELIN_DEV_SERVICE_BINARY);
    qputenv("KORVELIN_TEST_CERTS", KORVELIN_TEST_CERTS_DIR);
    const qint64 big = (quick ? 150 : 300) * kMiB; // the bodies that once were held whole (over the bound)
    const qint64 parallelMiB = quick ? 20 : 95;
    const int stalledFrames = quick ? 20 : 40;

    std::vector<Case> cases;
    cases.push_back({"a chunked upload of " + QByteArray::number(big / kMiB) + " MiB", false, nullptr,
                     [&](DevService &service) {
                         Raw raw;
                         raw.open(service);
                         raw.write(uploadHead({}, 0, true));
                         return QString::number(fill(raw, big, [](const QByteArray &piece) -> QByteArray {
                             return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
                         }));
                     }});
    cases.push_back({"a folded header line, then the body", false, nullptr, [&](DevService &service) {
                         Raw raw;
                         raw.open(service);
                         raw.write(
                             "POST /upload HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n folded\r\nContent-Length: " +
                             QByteArray::number(big) + "\r\n\r\n");
                         return QString::number(fill(raw, big));
                     }});
    cases.push_back({"a head over 64 KiB in pieces, then a body", false, nullptr, [&](DevService &service) {
                         Raw raw;
                         raw.open(service);
                         raw.write("POST /upload HTTP/1.1\r\n");
                         for (int i = 0; i < 80 && raw.write("X-Pad: " + QByteArray(1000, 'p') + "\r\n"); ++i)
                             QThread::msleep(1);
                         return QString::number(fill(raw, big));
                     }});
    cases.push_back(
        {"keep-alive: chunked, then an upload by its length", false, nullptr, [&](DevService &service) {
             Raw raw;
             raw.open(service);
             raw.write("PUT /api/users/mood-emoji HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "2\r\n{}\r\n0\r\n\r\n");
             const int first = raw.status();
             raw.write(uploadHead({}, big));
             return QString(QString::number(first) + QLatin1Char(0x20) + QString::number(fill(raw, big)));
         }});
    cases.push_back(
        {"8 uploads of " + QByteArray::number(parallelMiB) + " MiB in parallel", false, nullptr,
         [&](DevService &service) {
             Peer anna;
             if (!anna.signIn(service, s("anna")))
                 return s("no sign-in");
             const QByteArray opening = "--b0und\r\nContent-Disposition: form-data; name=\"file\"; "
                                        "filename=\"a.bin\"\r\n\r\n";
             const QByteArray closing = "\r\n--b0und--\r\n";
             std::vector<std::unique_ptr<Raw>> raws;
             for (int i = 0; i < 8; ++i) {
                 raws.push_back(std::make_unique<Raw>());
                 raws.back()->open(service);
                 raws.back()->write(
                     uploadHead(anna.token, opening.size() + parallelMiB * kMiB + closing.size()) + opening);
             }
             for (qint64 m = 0; m < parallelMiB; ++m)
                 for (auto &r : raws)
                     r->write(mebibyte());
             QStringList answers;
             for (auto &r : raws) {
                 r->write(closing);
                 answers.append(QString::number(r->status()));
             }
             answers.removeDuplicates();
             return answers.join(QLatin1Char(','));
         }});
    cases.push_back(
        {QByteArray::number(stalledFrames) + " frames of 15 MiB to a connection that stopped reading", false,
         "(peak: the 128 MiB bound on what waits to be written, and the frames read meanwhile)",
         [&](DevService &service) {
             RawWebSocket ben; // reads nothing after signing in
             Peer anna;
             if (!ben.signIn(service, s("ben")) || !anna.signIn(service, s("anna")))
                 return s("no sign-in");
             ben.raw.socket.setReadBufferSize(4096);
             const QString pad(15 * kMiB, QLatin1Char('p'));
             for (int i = 0; i < stalledFrames; ++i) {
                 anna.send({{s("type"), s("knock")},
                            {s("payload"), QJsonObject{{s("to"), s("ben")}, {s("pad"), pad}}}});
                 anna.drain();
             }
             anna.settle();
             const bool closed = korvelin::bench::runUntil(
                 [&] { return service.output().contains(s("does not keep up, closed")); }, 60000);
             return closed ? s("closed") : s("open");
         }});
    cases.push_back({"2,000 requests for 60,000-byte upload names", true, nullptr, [&](DevService &service) {
                         Raw raw;
                         raw.open(service);
                         const QByteArray get =
                             "GET /uploads/" + QByteArray(60000, 'n') + " HTTP/1.1\r\nHost: h\r\n\r\n";
                         int notFound = 0;
                         for (int i = 0; i < 2000; ++i) {
                             raw.socket.write(get);
                             notFound += raw.status() == 404 ? 1 : 0;
                         }
                         return QString(QString::number(notFound) + s(" x 404"));
                     }});
    cases.push_back({"20 sign-ins with 10 MiB device ids", false, wholeFrames, [&](DevService &service) {
                         // Each on a connection of its own (one that does not sign in is closed
                         // after the sign-in time-out).
                         const QString id(10 * kMiB, QLatin1Char('d'));
                         int refused = 0;
                         for (int i = 0; i < 20; ++i) {
                             Peer anna;
                             if (!anna.open(service))
                                 return s("no connection");
                             anna.auth(s("anna"), id);
                             anna.drain();
                             korvelin::bench::runUntil([&] { return anna.authErrors == 1; }, 60000);
                             refused += anna.authErrors;
                         }
                         return QString(QString::number(refused) + s(" x auth_error"));
                     }});
    cases.push_back({"5 frames with a 10 MiB type", false, wholeFrames, [&](DevService &service) {
                         Peer anna;
                         if (!anna.signIn(service, s("anna")))
                             return s("no sign-in");
                         const QString type(10 * kMiB, QLatin1Char('t'));
                         for (int i = 0; i < 5; ++i) {
                             anna.send({{s("type"), type}, {s("payload"), QJsonObject{{s("to"), s("ben")}}}});
                             anna.drain();
                         }
                         anna.settle();
                         return QString(QString::number(anna.errors) + s(" x error"));
                     }});

    const QString loadBefore = korvelin::bench::loadAverage();
    std::printf("the local service (Release) against hostile clients, a fresh service per case; resident "
                "memory in MB\n");
    std::printf("  %-58s %-15s %7s %7s %7s   %s\n", "case", "answer", "idle", "peak", "after",
                "goal: after at most idle + 8 MB; peak at most idle + 64 MB");
    bool ran = true; // every case could run (goals missed or not: the figures are what it prints)
    for (const Case &c : cases) {
        if (!memory)
            break;
        if (!c.name.contains(only))
            continue;
        DevService service(DevService::Options{
            .users = {s("anna:anna1234"), s("ben:ben1234"), s("cleo:cleo1234")}, .control = c.control});
        if (!service.start()) {
            std::printf("  %-58s cannot start the service: %s\n", c.name.constData(),
                        qPrintable(service.errorText()));
            ran = false;
            continue;
        }
        const qint64 pid = service.processId();
        korvelin::bench::runUntil([] { return false; }, 500);
        const qint64 idle = residentKb(pid);
        Sampler sampler(pid);
        const QString answer = c.run(service);
        // For what was let go to be returned (the service gives freed memory back every second).
        korvelin::bench::runUntil([] { return false; }, 1500);
        const qint64 peak = sampler.finish();
        const qint64 after = residentKb(pid);
        const bool afterMet = after <= idle + 8 * 1024;
        const bool peakMet = peak <= idle + 64 * 1024;
        ran = ran && service.isRunning();
        std::printf("  %-58s %-15s %7.1f %7.1f %7.1f   %s%s%s\n", c.name.constData(), qPrintable(answer),
                    idle / 1024.0, peak / 1024.0, after / 1024.0, afterMet ? "met" : "MISSED",
                    c.peakNote ? (std::string(" ") + c.peakNote).c_str()
                               : (peakMet ? ", peak met" : ", peak MISSED"),
                    service.isRunning() ? "" : " (the service ended)");
    }

    // Knocks of cleo, one at a time, to ben and to dan in turn, alone and while anna floods ben
    // with 1 MB knocks. Anna, ben and dan have threads of their own: the flood's writing and
    // reading does not delay what the bench measures on its own thread.
    if (knocks) {
        DevService service(DevService::Options{
            .users = {s("anna:anna1234"), s("ben:ben1234"), s("cleo:cleo1234"), s("dan:dan1234")},
            .control = false});
        if (!service.start()) {
            std::printf("knock latency: cannot start the service: %s\n", qPrintable(service.errorText()));
            return 1;
        }
        using Clock = std::chrono::steady_clock;
        constexpr int seqs = 1000;
        std::vector<std::atomic<qint64>> arrivedNs(seqs); // when knock `seq` arrived (0: not yet)
        std::atomic<int> floodArrived{0};
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0}; // receivers signed in (-100: one could not)
        const auto receiver = [&](const QString &user) {
            return QThread::create([&, user] {
                Peer peer;
                peer.onText = [&](const QString &text) {
                    // The flood's frames carry no "seq" (the keys come in order: it is near the end).
                    if (text.size() > 4096 && !text.right(100).contains(s("\"seq\""))) {
                        ++floodArrived;
                        return;
                    }
                    const QJsonObject p =
                        QJsonDocument::fromJson(text.toUtf8()).object().value(s("payload")).toObject();
                    const int seq = p.value(s("seq")).toInt(-1);
                    if (seq >= 0 && seq < seqs)
                        arrivedNs[seq].store(Clock::now().time_since_epoch().count());
                };
                ready += peer.signIn(service, user) ? 1 : -100;
                korvelin::bench::runUntil([&] { return stop.load(); }, 600000);
            });
        };
        QThread *benThread = receiver(s("ben"));
        QThread *danThread = receiver(s("dan"));
        benThread->start();
        danThread->start();
        std::atomic<int> flooded{0};
        std::atomic<int> floodRefused{0};
        std::atomic<bool> flooding{false};
        QThread *annaThread = QThread::create([&] {
            RawWebSocket anna;
            if (!anna.signIn(service, s("anna")))
                return;
            const QString pad(kMiB, QLatin1Char('p'));
            const QByteArray floodFrame = RawWebSocket::frame(
                QJsonDocument(QJsonObject{{s("type"), s("knock")},
                                          {s("payload"), QJsonObject{{s("to"), s("ben")}, {s("pad"), pad}}}})
                    .toJson(QJsonDocument::Compact));
            while (!flooding.load() && !stop.load())
                QThread::msleep(5);
            QByteArray answers;
            while (flooding.load()) {
                while (anna.pending() < 8 * kMiB) {
                    anna.raw.socket.write(floodFrame);
                    ++flooded;
                }
                (void)anna.raw.socket.waitForBytesWritten(5);
                answers += anna.raw.socket.readAll();
                floodRefused.store(int(answers.count("Too many frames")));
                if (answers.size() > 4096)
                    answers = answers.right(64);
            }
        });
        annaThread->start();
        Peer cleo;
        const bool signedIn =
            korvelin::bench::runUntil([&] { return ready.load() == 2 || ready.load() < 0; }, 60000) &&
            ready.load() == 2 && cleo.signIn(service, s("cleo"));
        // Even ones to ben, odd ones to dan; with `pad` characters more.
        const auto knock = [&](int seq, const QString &pad = {}) {
            QJsonObject payload{{s("to"), seq % 2 == 0 ? s("ben") : s("dan")}, {s("seq"), seq}};
            if (!pad.isEmpty())
                payload.insert(s("pad"), pad);
            const QString text =
                QString::fromUtf8(QJsonDocument(QJsonObject{{s("type"), s("knock")}, {s("payload"), payload}})
                                      .toJson(QJsonDocument::Compact));
            const auto sent = Clock::now();
            cleo.socket.sendTextMessage(text);
            korvelin::bench::runUntil([&] { return arrivedNs[seq].load() != 0; }, 30000);
            const qint64 at = arrivedNs[seq].load();
            return at == 0 ? 30000.0 : double(at - sent.time_since_epoch().count()) / 1e6;
        };
        std::vector<double> alone;
        std::vector<double> oneFrame; // a 1 MB knock alone: what a frame of the flood costs
        std::vector<double> toBen;
        std::vector<double> toDan;
        std::vector<double> benBurst;
        std::vector<double> danBurst;
        if (signedIn) {
            for (int i = 0; i < 20; ++i) {
                alone.push_back(knock(i));
                korvelin::bench::runUntil([] { return false; }, 20);
            }
            const QString pad(kMiB, QLatin1Char('p'));
            for (int i = 21; i < 30; i += 2) {
                oneFrame.push_back(knock(i, pad));
                korvelin::bench::runUntil([] { return false; }, 50);
            }
            flooding.store(true);
            korvelin::bench::runUntil([&] { return floodArrived.load() > 0; }, 30000);
            QElapsedTimer floodClock;
            floodClock.start();
            for (int i = 100; i < seqs && floodClock.elapsed() < (quick ? 5000 : 12000); ++i) {
                // While the burst goes (the first 64 MiB relayed), or later, at the byte rate.
                const bool burst = floodArrived.load() < 64;
                const double ms = knock(i);
                (i % 2 == 0 ? (burst ? benBurst : toBen) : (burst ? danBurst : toDan)).push_back(ms);
                korvelin::bench::runUntil([] { return false; }, 100);
            }
            flooding.store(false);
        }
        stop.store(true);
        annaThread->wait();
        benThread->wait();
        danThread->wait();
        delete annaThread;
        delete benThread;
        delete danThread;
        if (!signedIn || toBen.empty() || toDan.empty()) {
            std::printf("knock latency: cannot sign in, or the flood did not get past its burst\n");
            return 1;
        }
        const auto series = [](const std::vector<double> &v) {
            if (v.empty())
                return std::string("none");
            char text[80];
            std::snprintf(text, sizeof text, "median %.1f, max %.1f", korvelin::bench::median(v),
                          *std::max_element(v.begin(), v.end()));
            return std::string(text);
        };
        const double worstBen = *std::max_element(toBen.begin(), toBen.end());
        const double worstDan = *std::max_element(toDan.begin(), toDan.end());
        std::printf(
            "knocks of another user (ms), alone: %s (one of 1 MB alone: median %.1f); while one user floods "
            "ben with 1 MB frames (%d sent, %d relayed, %d refused; the byte budget: 64 MiB at once, then "
            "8 MiB/s):\n",
            series(alone).c_str(), korvelin::bench::median(oneFrame), flooded.load(), floodArrived.load(),
            floodRefused.load());
        std::printf(
            "  to another recipient: during the burst %s; at the byte rate %s (goal: max at most 500 ms: "
            "%s)\n",
            series(danBurst).c_str(), series(toDan).c_str(), worstDan <= 500 ? "met" : "MISSED");
        std::printf(
            "  to the flooded recipient, behind the flood's frames to it: during the burst %s; at the byte "
            "rate %s (goal: max at most 500 ms: %s)\n",
            series(benBurst).c_str(), series(toBen).c_str(), worstBen <= 500 ? "met" : "MISSED");
    }
    std::printf("load average: %s before, %s after\n", qPrintable(loadBefore),
                qPrintable(korvelin::bench::loadAverage()));
    return ran ? 0 : 1;
}
