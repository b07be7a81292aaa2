// korvelin-dev-service: the local service for tests and the demo. See dev_service/README.md.

#include "dev_server.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop from a notifier, since little is safe in a handler.
void installSignalHandlers(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvelin-dev-service"));

    QString error;
    QString help;
    const auto options = korvelin::devservice::parseOptions(QCoreApplication::arguments(), &error, &help);
    if (!options) {
        if (!help.isEmpty()) {
            std::fputs(help.toLocal8Bit().constData(), stdout);
            return 0;
        }
        std::fprintf(stderr, "korvelin-dev-service: %s\n", error.toLocal8Bit().constData());
        return 2;
    }

    installSignalHandlers(app);
#ifdef __GLIBC__
    // What a hostile client made the service hold (a frame, a piece of a body) is given back to
    // the system once it is let go: the allocator keeps freed memory for later otherwise, up to
    // the most the service ever held. A look every second costs next to nothing.
    QTimer trim;
    QObject::connect(&trim, &QTimer::timeout, [] { malloc_trim(0); });
    trim.start(1000);
#endif
    korvelin::devservice::DevServer server(*options);
    if (!server.start(&error)) {
        std::fprintf(stderr, "korvelin-dev-service: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // Tests read the port from this line.
    std::printf("korvelin-dev-service: listening on %s port %u (wss://%s:%u/ws)\n",
                options->address.toLatin1().constData(), server.port(), options->address.toLatin1().constData(),
                server.port());
    std::fflush(stdout);
    const int rc = QCoreApplication::exec();
    std::printf("korvelin-dev-service: stopped\n");
    return rc;
}
