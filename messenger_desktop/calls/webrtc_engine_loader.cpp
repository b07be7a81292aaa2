#include "calls/webrtc_engine_loader.h"

#include "platform/program_module.h"
#include "services/background_jobs.h"
#include "util/async.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QPromise>
#include <QThreadPool>

namespace korvelin {

Q_LOGGING_CATEGORY(lcCalls, "korvelin.calls")

// The load in flight; every engine() that comes meanwhile awaits its future.
class WebRtcEngineLoader::Load {
public:
    QPromise<calls::WebRtcEngine *> promise;
    QFuture<calls::WebRtcEngine *> future = promise.future();
};

namespace {
// How long a load waits for a preparation that runs: about what the framework's scan of a
// machine's plug-ins takes at worst, which the load would do again in its place.
constexpr std::chrono::milliseconds kPreparationWait{10000};
} // namespace

WebRtcEngineLoader::WebRtcEngineLoader(QString modulePath) : _path(std::move(modulePath)) {}

WebRtcEngineLoader::WebRtcEngineLoader(calls::WebRtcEngine &engine) : _state(State::Loaded), _engine(&engine)
{
}

WebRtcEngineLoader::~WebRtcEngineLoader() = default;

WebRtcEngineLoader &WebRtcEngineLoader::program()
{
    // Never destroyed: the engine's pipelines may run until the process ends.
    static WebRtcEngineLoader *const loader = new WebRtcEngineLoader(besideProgram(moduleFileName()));
    return *loader;
}

QString WebRtcEngineLoader::moduleFileName()
{
    return QStringLiteral(KORVELIN_CALLS_MODULE_NAME);
}

void WebRtcEngineLoader::warmUp()
{
    if (_state != State::NotLoaded)
        return;
    // The loader outlives the load it starts (see engine()).
    startDetached([](WebRtcEngineLoader &loader) -> QCoro::Task<void> { co_await loader.engine(); }(*this));
}

bool WebRtcEngineLoader::pluginListExists()
{
    for (const char *name : {"GST_REGISTRY_1_0", "GST_REGISTRY"})
        if (const QString file = qEnvironmentVariable(name); !file.isEmpty())
            return QFileInfo::exists(file);
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return !QDir(cache + QStringLiteral("/gstreamer-1.0"))
                .entryList({QStringLiteral("registry.*.bin")}, QDir::Files)
                .isEmpty();
}

void WebRtcEngineLoader::prepare(const QString &program)
{
    if (_path.isEmpty() || _state != State::NotLoaded || _preparation || program.isEmpty() || pluginListExists())
        return;
    // Kept once it has ended: a loader prepares once.
    _preparation = std::make_unique<QProcess>();
    _preparation->setProgram(program);
    _preparation->setArguments({QString::fromLatin1(kPrepareArgument)});
    _preparation->setStandardOutputFile(QProcess::nullDevice());
    _preparation->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcess *process = _preparation.get();
    const auto ended = [process] {
        qCInfo(lcCalls).noquote() << "The call module's preparation ended without its list:" << process->errorString();
    };
    QObject::connect(process, &QProcess::finished, process, [process, ended] {
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
            ended();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [ended](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            ended();
    });
    _preparation->start();
}

bool WebRtcEngineLoader::preparing() const
{
    return _preparation && _preparation->state() != QProcess::NotRunning;
}

int WebRtcEngineLoader::prepareHere() const
{
    OpenedModule module = openProgramModule(_path, calls::kCallsPrepareEntry);
    if (!module.entry) {
        qCWarning(lcCalls).noquote() << "Calls are unavailable: the call module does not load:" << module.error;
        return 1;
    }
    return reinterpret_cast<calls::CallsPrepareEntry>(module.entry)();
}

QCoro::Task<calls::WebRtcEngine *> WebRtcEngineLoader::engine()
{
    if (_state == State::Loaded || _state == State::Unavailable)
        co_return _engine;
    if (_state == State::NotLoaded) {
        OpenedModule module = openProgramModule(_path, calls::kWebRtcEngineEntry);
        if (!module.entry) {
            _state = State::Unavailable;
            _error = module.error;
            qCWarning(lcCalls).noquote() << "Calls are unavailable: the call module does not load:" << _error;
            co_return nullptr;
        }
        _library = std::move(module.library);
        const auto entry = reinterpret_cast<calls::WebRtcEngineEntry>(module.entry);
        _load = std::make_shared<Load>();
        _load->promise.start();
        _state = State::Loading;
        std::shared_ptr<Load> started = _load;
        // A preparation that runs makes the list of plug-ins that the entry would otherwise make
        // again, on top of it: the load waits for it first.
        if (preparing())
            co_await qCoro(_preparation.get(), &QProcess::finished, kPreparationWait);
        backgroundJobs().start([entry, started] {
            started->promise.addResult(entry());
            started->promise.finish();
        });
    }
    // The loader lives as long as the program (or the test that made it), past this wait.
    std::shared_ptr<Load> load = _load;
    calls::WebRtcEngine *engine = co_await load->future;
    if (_state == State::Loading) {
        _engine = engine;
        _state = engine ? State::Loaded : State::Unavailable;
        if (!engine) {
            _error = QStringLiteral("%1 answers no engine").arg(_path);
            qCWarning(lcCalls).noquote() << "Calls are unavailable: the call module does not load:" << _error;
        }
        _load.reset();
    }
    co_return _engine;
}

} // namespace korvelin
