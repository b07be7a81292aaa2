#include "calls/webrtc_engine_loader.h"

#include "platform/program_module.h"
#include "util/async.h"

#include <QCoro/QCoroFuture>
#include <QLibrary>
#include <QtConcurrent/QtConcurrentRun>

namespace korvelin {

Q_LOGGING_CATEGORY(lcCalls, "korvelin.calls")

// The load in flight; every engine() that comes meanwhile awaits its future.
class WebRtcEngineLoader::Load {
public:
    QFuture<calls::WebRtcEngine *> future;
};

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
        _load->future = QtConcurrent::run([entry] { return entry(); });
        _state = State::Loading;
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
