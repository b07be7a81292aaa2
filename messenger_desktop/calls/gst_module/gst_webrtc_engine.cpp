// The call module `korvelin-calls`: the WebRTC engine (calls/engine/webrtc_engine.h) on
// GStreamer's webrtcbin.
//
// One pipeline per call. Capturing builds the pipeline with one branch per track (source,
// converter, a gate that disables the track, encoder, payloader, RTP caps with a payload
// number) and checks that the sources start; the connection then adds a webrtcbin to that
// pipeline and links the branches to it. Incoming pads go through depayloader and decoder to a
// level meter and the speakers (voice) or to an app sink that hands out pictures (video).
//
// Threads. GStreamer calls back on its own threads (streaming threads, webrtcbin's and the ICE
// agent's). Those callbacks only copy what they got and post it to the GUI thread, where a
// shared liveness flag says whether the object they were meant for still exists; everything
// else, reading properties included, happens on the GUI thread. Tearing a pipeline down (state
// NULL) joins its threads, so nothing of it runs afterwards.

#define GST_USE_UNSTABLE_API
#include "calls/engine/webrtc_engine.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace korvelin::calls {
namespace {

Q_LOGGING_CATEGORY(lcEngine, "korvelin.calls.engine")

// Media pipelines not yet finalised (also those freed on a GStreamer thread).
std::atomic<int> g_livePipelines{0};

// Shared by an object and everything posted for it; read and cleared on the GUI thread only.
struct Life {
    bool alive = true;
};
using LifePtr = std::shared_ptr<Life>;

// Runs `work` on the GUI thread from the event loop.
void postToGui(std::function<void()> work)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

QString text(const gchar *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// Takes ownership of a g_free'd text.
QString takeText(gchar *s)
{
    QString out = text(s);
    g_free(s);
    return out;
}

QString errorText(GError *error, const char *fallback)
{
    QString out = error && error->message ? QString::fromUtf8(error->message) : QString::fromUtf8(fallback);
    if (error)
        g_error_free(error);
    return out;
}

GstElement *make(const char *factory, QString &error)
{
    GstElement *e = gst_element_factory_make(factory, nullptr);
    if (!e && error.isEmpty())
        error = QStringLiteral("the media element %1 is missing").arg(QString::fromLatin1(factory));
    return e;
}

GstElement *capsFilter(const char *caps, QString &error)
{
    GstElement *filter = make("capsfilter", error);
    if (!filter)
        return nullptr;
    GstCaps *c = gst_caps_from_string(caps);
    g_object_set(filter, "caps", c, nullptr);
    gst_caps_unref(c);
    return filter;
}

// Frees the elements that no bin took.
void dropUnparented(const std::vector<GstElement *> &elements)
{
    for (GstElement *e : elements)
        if (e && !GST_OBJECT_PARENT(e))
            gst_object_unref(gst_object_ref_sink(e));
}

// Adds the elements to the bin and links them in order. When one is missing the others are freed;
// when a link fails the bin keeps them (it frees them with itself). The error says why.
bool addChain(GstElement *bin, const std::vector<GstElement *> &chain, QString &error)
{
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
        dropUnparented(chain);
        return false;
    }
    for (GstElement *e : chain)
        gst_bin_add(GST_BIN(bin), e);
    for (size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i])) {
            error = QStringLiteral("cannot link %1 to %2")
                        .arg(takeText(gst_element_get_name(chain[i - 1])),
                             takeText(gst_element_get_name(chain[i])));
            return false;
        }
    return true;
}

// The picture of a sample of four bytes a pixel (as the app sinks' caps ask for) in `format`; a
// null image when it holds none.
QImage imageOf(GstSample *sample, QImage::Format format = QImage::Format_RGBX8888)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    const GstStructure *s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    int width = 0, height = 0;
    GstMapInfo map;
    QImage image;
    if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) &&
        width > 0 && height > 0 && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const int stride = width * 4;
        if (map.size >= gsize(stride) * gsize(height))
            image = QImage(map.data, width, height, stride, format).copy();
        gst_buffer_unmap(buffer, &map);
    }
    return image;
}

// The pipeline of one call, shared by the captured stream and the connection that sends it. Its
// bus goes to the GUI thread: sound levels to the level listener, errors to the log.
class Pipeline {
public:
    Pipeline()
    {
        _bin = gst_pipeline_new(nullptr);
        ++g_livePipelines;
        g_object_weak_ref(
            G_OBJECT(_bin), [](gpointer, GObject *) { --g_livePipelines; }, nullptr);
        GstBus *bus = gst_element_get_bus(_bin);
        gst_bus_set_sync_handler(bus, &Pipeline::onMessage, new Relay{_life, this},
                                 [](gpointer data) { delete static_cast<Relay *>(data); });
        gst_object_unref(bus);
    }
    ~Pipeline()
    {
        _life->alive = false;
        stop();
        GstBus *bus = gst_element_get_bus(_bin);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(_bin);
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    [[nodiscard]] GstElement *bin() const { return _bin; }
    void setLevelListener(std::function<void(double)> listener) { _level = std::move(listener); }
    // Each error an element reports, on the GUI thread.
    void setErrorListener(std::function<void(const QString &)> listener) { _errorListener = std::move(listener); }
    // The first error any element reported, from any thread; empty while there is none.
    [[nodiscard]] QString firstError()
    {
        const std::lock_guard lock(_errorLock);
        return _firstError;
    }

    // PLAYING once; false when the change failed or the pipeline was stopped.
    bool play()
    {
        if (!_playing && !_stopped)
            _playing = gst_element_set_state(_bin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        return _playing;
    }
    // Ends the media for good; its threads have stopped when this returns.
    void stop()
    {
        _stopped = true;
        _playing = false;
        gst_element_set_state(_bin, GST_STATE_NULL);
    }

private:
    struct Relay {
        LifePtr life;
        Pipeline *self;
    };

    static GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer data)
    {
        const auto *relay = static_cast<Relay *>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
            const GstStructure *s = gst_message_get_structure(message);
            if (s && gst_structure_has_name(s, "level")) {
                const GValue *rms = gst_structure_get_value(s, "rms");
                double db = -200;
                // The level element still hands its channels over as a GValueArray.
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                if (rms && G_VALUE_HOLDS_BOXED(rms)) {
                    auto *values = static_cast<GValueArray *>(g_value_get_boxed(rms));
                    for (guint i = 0; values && i < values->n_values; ++i)
                        db = std::max(db, g_value_get_double(g_value_array_get_nth(values, i)));
                }
                G_GNUC_END_IGNORE_DEPRECATIONS
                postToGui([life = relay->life, self = relay->self, db] {
                    if (life->alive && self->_level)
                        self->_level(db);
                });
            }
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString why = errorText(error, "unknown error");
            const QString from = text(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
            qCWarning(lcEngine).noquote() << QStringLiteral("media error in %1: %2").arg(from, why);
            {
                const std::lock_guard lock(relay->self->_errorLock);
                if (relay->self->_firstError.isEmpty())
                    relay->self->_firstError = why;
            }
            postToGui([life = relay->life, self = relay->self, why] {
                if (life->alive && self->_errorListener)
                    self->_errorListener(why);
            });
        }
        // A dropped message is the handler's to free.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    GstElement *_bin = nullptr;
    LifePtr _life = std::make_shared<Life>();
    std::function<void(double)> _level;
    std::function<void(const QString &)> _errorListener;
    std::mutex _errorLock;
    QString _firstError;
    bool _playing = false;
    bool _stopped = false;
};
using PipelinePtr = std::shared_ptr<Pipeline>;

// ---- Local media ------------------------------------------------------------------------------

class LocalTrack final : public MediaTrack {
public:
    LocalTrack(TrackKind kind, QString id, GstElement *gate, GstElement *source, GstElement *end,
               CaptureSource from)
        : _kind(kind), _id(std::move(id)), _gate(gate), _source(source), _end(end), _from(from)
    {
    }
    [[nodiscard]] TrackKind kind() const override { return _kind; }
    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] bool isEnabled() const override { return _enabled; }
    void setEnabled(bool enabled) override
    {
        if (_stopped)
            return;
        _enabled = enabled;
        apply();
    }
    void stop() override
    {
        _stopped = true;
        _enabled = false;
        apply();
    }
    bool switchCamera() override;

    // The branch's last element, whose source pad goes to the connection.
    [[nodiscard]] GstElement *end() const { return _end; }

private:
    void apply()
    {
        // A volume mutes the voice, a valve drops the pictures; the branch keeps running, so the
        // negotiated media stay as they are.
        if (_kind == TrackKind::Audio)
            g_object_set(_gate, "mute", _enabled ? FALSE : TRUE, nullptr);
        else
            g_object_set(_gate, "drop", _enabled ? FALSE : TRUE, nullptr);
    }

    TrackKind _kind;
    QString _id;
    GstElement *_gate;
    GstElement *_source;
    GstElement *_end;
    CaptureSource _from;
    bool _enabled = true;
    bool _stopped = false;
    int _pattern = 0;
};

bool LocalTrack::switchCamera()
{
    if (_kind != TrackKind::Video || _stopped)
        return false;
    if (_from == CaptureSource::Test) {
        // The generated picture has no cameras; another pattern shows that the switch came through.
        static const char *const patterns[] = {"ball", "smpte"};
        _pattern = 1 - _pattern;
        gst_util_set_object_arg(G_OBJECT(_source), "pattern", patterns[_pattern]);
        return true;
    }
    // The next camera the system lists after the one in use.
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    gchar *current = nullptr;
    g_object_get(_source, "device", &current, nullptr);
    const QString inUse = takeText(current);
    QStringList paths;
    for (GList *d = devices; d; d = d->next) {
        GstStructure *props = gst_device_get_properties(GST_DEVICE(d->data));
        if (props) {
            const QString path = text(gst_structure_get_string(props, "device.path"));
            if (!path.isEmpty())
                paths << path;
            gst_structure_free(props);
        }
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    if (paths.size() < 2)
        return false;
    const QString next = paths[(paths.indexOf(inUse) + 1) % paths.size()];
    gst_element_set_state(_source, GST_STATE_NULL);
    g_object_set(_source, "device", next.toUtf8().constData(), nullptr);
    return gst_element_sync_state_with_parent(_source);
}

class LocalStream final : public MediaStream {
public:
    LocalStream(QString id, PipelinePtr pipeline) : _id(std::move(id)), _pipeline(std::move(pipeline)) {}
    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] std::vector<MediaTrack *> tracks(TrackKind kind) override
    {
        return tracksOfKind(_tracks, kind);
    }
    void setVideoFrameHandler(std::function<void(const QImage &)>) override {}
    void setAudioLevelHandler(std::function<void(double)>) override {}

    [[nodiscard]] const PipelinePtr &pipeline() const { return _pipeline; }
    void add(std::unique_ptr<LocalTrack> track) { _tracks.push_back(std::move(track)); }
    [[nodiscard]] bool owns(const MediaTrack *track) const
    {
        for (const auto &t : _tracks)
            if (t.get() == track)
                return true;
        return false;
    }

private:
    QString _id;
    PipelinePtr _pipeline;
    std::vector<std::unique_ptr<LocalTrack>> _tracks;
};

QString newId(const char *what)
{
    static std::atomic<int> next{0};
    return QStringLiteral("%1-%2-%3")
        .arg(QString::fromLatin1(what))
        .arg(QCoreApplication::applicationPid())
        .arg(++next);
}

// ---- Remote media -----------------------------------------------------------------------------

class RemoteTrack final : public MediaTrack {
public:
    explicit RemoteTrack(TrackKind kind)
        : _kind(kind), _id(newId(kind == TrackKind::Audio ? "audio" : "video"))
    {
    }
    [[nodiscard]] TrackKind kind() const override { return _kind; }
    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    void stop() override {}
    bool switchCamera() override { return false; }

private:
    TrackKind _kind;
    QString _id;
};

class RemoteStream final : public MediaStream {
public:
    RemoteStream() : _id(newId("remote")) {}
    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] std::vector<MediaTrack *> tracks(TrackKind kind) override
    {
        return tracksOfKind(_tracks, kind);
    }
    void setVideoFrameHandler(std::function<void(const QImage &)> handler) override
    {
        _frame = std::move(handler);
    }
    void setAudioLevelHandler(std::function<void(double)> handler) override { _level = std::move(handler); }

    void addTrack(TrackKind kind) { _tracks.push_back(std::make_unique<RemoteTrack>(kind)); }
    void frame(const QImage &image)
    {
        if (const auto handler = _frame)
            handler(image);
    }
    void level(double db)
    {
        if (const auto handler = _level)
            handler(db);
    }

private:
    QString _id;
    std::vector<std::unique_ptr<RemoteTrack>> _tracks;
    std::function<void(const QImage &)> _frame;
    std::function<void(double)> _level;
};

// ---- The connection ---------------------------------------------------------------------------

GstWebRTCSDPType sdpType(const QString &type)
{
    if (type == QLatin1String("answer"))
        return GST_WEBRTC_SDP_TYPE_ANSWER;
    if (type == QLatin1String("pranswer"))
        return GST_WEBRTC_SDP_TYPE_PRANSWER;
    if (type == QLatin1String("rollback"))
        return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

std::optional<SessionDescription> toDescription(const GstWebRTCSessionDescription *d)
{
    if (!d || !d->sdp)
        return std::nullopt;
    return SessionDescription{text(gst_webrtc_sdp_type_to_string(d->type)),
                              takeText(gst_sdp_message_as_text(d->sdp))};
}

// The "a=mid:" of each media section, in order.
QStringList midsOf(const QString &sdp)
{
    QStringList mids;
    int section = -1;
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            ++section;
            mids << QString();
        } else if (section >= 0 && line.startsWith(QLatin1String("a=mid:"))) {
            mids[section] = line.mid(6);
        }
    }
    return mids;
}

class GstPeerConnection final : public PeerConnection {
public:
    GstPeerConnection(const PeerConnectionConfig &config, QString &error) : _config(config)
    {
        _webrtc = make("webrtcbin", error);
        if (!_webrtc)
            return;
        gst_object_ref_sink(_webrtc);
        gst_util_set_object_arg(G_OBJECT(_webrtc), "bundle-policy", "max-bundle");
        // webrtcbin takes one STUN server: the first one given.
        if (!config.iceServerUrls.isEmpty()) {
            QString url = config.iceServerUrls.first();
            if (url.startsWith(QLatin1String("stun:")) && !url.startsWith(QLatin1String("stun://")))
                url = QStringLiteral("stun://") + url.mid(5);
            g_object_set(_webrtc, "stun-server", url.toUtf8().constData(), nullptr);
        }
        GObject *ice = nullptr;
        g_object_get(_webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            if (!config.localAddresses.isEmpty()) {
                // Only these addresses are gathered on, and no TCP candidates: on a machine with
                // only loopback the agent gathers nothing otherwise.
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
                    g_object_set(ice, "ice-tcp", FALSE, nullptr);
                for (const QString &address : config.localAddresses) {
                    gboolean added = FALSE;
                    g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &added);
                    if (!added)
                        qCWarning(lcEngine).noquote()
                            << QStringLiteral("the ICE agent refused the address ") + address;
                }
            }
            g_object_unref(ice);
        }
        connectSignals();
    }

    ~GstPeerConnection() override { close(); }

    [[nodiscard]] bool valid() const { return _webrtc != nullptr; }

    void setHandlers(Handlers handlers) override { _handlers = std::move(handlers); }

    QString addTrack(MediaTrack &track, MediaStream &stream) override
    {
        auto *local = dynamic_cast<LocalStream *>(&stream);
        if (_closed || !local || !local->owns(&track))
            return QStringLiteral("the track is not one this engine captured");
        if (!_pipeline)
            adopt(local->pipeline());
        else if (_pipeline != local->pipeline())
            return QStringLiteral("one connection sends the tracks of one stream");
        GstPad *out = gst_element_get_static_pad(static_cast<LocalTrack &>(track).end(), "src");
        GstPad *in = gst_element_request_pad_simple(_webrtc, "sink_%u");
        const bool linked = out && in && gst_pad_link(out, in) == GST_PAD_LINK_OK;
        if (out)
            gst_object_unref(out);
        if (in)
            gst_object_unref(in);
        return linked ? QString() : QStringLiteral("cannot link the track to the connection");
    }

    void createOffer(DescriptionCallback done) override
    {
        describe("create-offer", "offer", std::move(done));
    }
    void createAnswer(DescriptionCallback done) override
    {
        describe("create-answer", "answer", std::move(done));
    }

    void setLocalDescription(const SessionDescription &description, DoneCallback done) override
    {
        setDescription("set-local-description", description, std::move(done));
    }
    void setRemoteDescription(const SessionDescription &description, DoneCallback done) override
    {
        setDescription("set-remote-description", description, std::move(done));
    }

    [[nodiscard]] std::optional<SessionDescription> localDescription() const override
    {
        return readDescription("local-description");
    }
    [[nodiscard]] std::optional<SessionDescription> remoteDescription() const override
    {
        return readDescription("remote-description");
    }

    void addIceCandidate(const IceCandidate &candidate, DoneCallback done) override
    {
        const int op = pend(std::move(done));
        if (!start())
            return settleLater(op, std::nullopt, QStringLiteral("the connection does not run"));
        // An empty candidate only marks the end of the peer's candidates.
        if (!candidate.candidate.isEmpty()) {
            int line = candidate.sdpMLineIndex.value_or(-1);
            if (line < 0 && candidate.sdpMid) {
                const auto remote = remoteDescription();
                line = remote ? int(midsOf(remote->sdp).indexOf(*candidate.sdpMid)) : -1;
            }
            if (line < 0)
                return settleLater(op, std::nullopt, QStringLiteral("the candidate names no media section"));
            g_signal_emit_by_name(_webrtc, "add-ice-candidate", guint(line),
                                  candidate.candidate.toUtf8().constData());
        }
        settleLater(op, std::nullopt, {});
    }

    void close() override
    {
        if (_closed)
            return;
        _closed = true;
        _life->alive = false;
        _handlers = {};
        // Whatever still waits hears that the connection is gone, from the event loop.
        auto pending = std::move(_pending);
        _pending.clear();
        for (auto &[op, callback] : pending)
            postToGui([callback = std::move(callback)] {
                answer(callback, std::nullopt, QStringLiteral("the connection was closed"));
            });
        if (!_webrtc)
            return;
        // The call's media end with it, also those of the stream it sent. Once the pipeline's
        // threads have stopped, no handler runs any more and they can go.
        if (_pipeline) {
            _pipeline->setLevelListener(nullptr);
            _pipeline->stop();
            _pipeline.reset();
        }
        for (gulong id : _signals)
            g_signal_handler_disconnect(_webrtc, id);
        _signals.clear();
        gst_object_unref(_webrtc);
        _webrtc = nullptr;
        _remote.reset();
    }

private:
    using Callback = std::variant<DescriptionCallback, DoneCallback>;

    static void answer(const Callback &callback, const std::optional<SessionDescription> &description,
                       const QString &error)
    {
        if (const auto *d = std::get_if<DescriptionCallback>(&callback))
            (*d)(description, error);
        else
            std::get<DoneCallback>(callback)(error);
    }

    // What a handler on a GStreamer thread may use: the flag says whether `self` may be touched
    // on the GUI thread; the rest is copied at connection time.
    struct Relay {
        LifePtr life;
        GstPeerConnection *self;
        bool playAudio = true;
    };

    void adopt(PipelinePtr pipeline)
    {
        _pipeline = std::move(pipeline);
        gst_bin_add(GST_BIN(_pipeline->bin()), _webrtc);
        // The pipeline holds it now; the connection keeps its own reference until it closes.
        _pipeline->setLevelListener([life = _life, self = this](double db) {
            if (life->alive && self->_remote)
                self->_remote->level(db);
        });
    }

    // The connection runs from its first negotiation step on.
    bool start()
    {
        if (_closed)
            return false;
        if (!_pipeline)
            adopt(std::make_shared<Pipeline>());
        return _pipeline->play();
    }

    template <typename Handler> void connectRelay(const char *signal, Handler handler)
    {
        _signals.push_back(g_signal_connect_data(
            _webrtc, signal, G_CALLBACK(handler), new Relay{_life, this, _config.playAudio},
            [](gpointer data, GClosure *) { delete static_cast<Relay *>(data); }, GConnectFlags(0)));
    }

    // Each handler only posts to the GUI thread; pad-added builds its decoding branch where it is
    // called (a streaming thread), from what the relay holds.
    void connectSignals()
    {
        connectRelay(
            "on-ice-candidate", +[](GstElement *, guint line, gchar *candidate, gpointer data) {
                const auto *relay = static_cast<Relay *>(data);
                postToGui([life = relay->life, self = relay->self, line, c = text(candidate)] {
                    if (life->alive)
                        self->localCandidate(int(line), c);
                });
            });
        connectRelay(
            "notify::ice-connection-state", +[](GstElement *, GParamSpec *, gpointer data) {
                const auto *relay = static_cast<Relay *>(data);
                postToGui([life = relay->life, self = relay->self] {
                    if (life->alive)
                        self->iceStateChanged();
                });
            });
        connectRelay(
            "notify::connection-state", +[](GstElement *, GParamSpec *, gpointer data) {
                const auto *relay = static_cast<Relay *>(data);
                postToGui([life = relay->life, self = relay->self] {
                    if (life->alive)
                        self->connectionStateChanged();
                });
            });
        connectRelay(
            "pad-added", +[](GstElement *webrtc, GstPad *pad, gpointer data) {
                incomingPad(webrtc, pad, *static_cast<Relay *>(data));
            });
    }

    int pend(Callback callback)
    {
        const int op = ++_nextOp;
        _pending.emplace(op, std::move(callback));
        return op;
    }

    // Answers an operation if it still waits (GUI thread). The callback may destroy the
    // connection; nothing of it is touched afterwards.
    void finish(int op, const std::optional<SessionDescription> &description, const QString &error)
    {
        auto it = _pending.find(op);
        if (it == _pending.end())
            return;
        Callback callback = std::move(it->second);
        _pending.erase(it);
        answer(callback, description, error);
    }

    void settleLater(int op, std::optional<SessionDescription> description, QString error)
    {
        postToGui(
            [life = _life, self = this, op, description = std::move(description), error = std::move(error)] {
                if (life->alive)
                    self->finish(op, description, error);
            });
    }

    struct PromiseRelay {
        LifePtr life;
        GstPeerConnection *self;
        int op;
        const char *field; // the reply's description, or null
    };

    // On webrtcbin's thread: the reply, checked for its "error", goes to the GUI thread.
    static void onPromise(GstPromise *promise, gpointer data)
    {
        const auto *relay = static_cast<PromiseRelay *>(data);
        std::optional<SessionDescription> description;
        QString error;
        const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        const GstStructure *reply = replied ? gst_promise_get_reply(promise) : nullptr;
        GError *failure = nullptr;
        if (!replied) {
            error = QStringLiteral("the engine gave no answer");
        } else if (reply && gst_structure_has_field(reply, "error") &&
                   gst_structure_get(reply, "error", G_TYPE_ERROR, &failure, nullptr)) {
            error = errorText(failure, "the engine failed");
        } else if (relay->field) {
            GstWebRTCSessionDescription *d = nullptr;
            if (reply &&
                gst_structure_get(reply, relay->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr)) {
                description = toDescription(d);
                gst_webrtc_session_description_free(d);
            }
            if (!description)
                error = QStringLiteral("the engine made no description");
        }
        postToGui([life = relay->life, self = relay->self, op = relay->op, description, error] {
            if (life->alive)
                self->finish(op, description, error);
        });
    }

    GstPromise *promiseFor(int op, const char *field)
    {
        return gst_promise_new_with_change_func(
            &GstPeerConnection::onPromise, new PromiseRelay{_life, this, op, field},
            [](gpointer data) { delete static_cast<PromiseRelay *>(data); });
    }

    void describe(const char *action, const char *field, DescriptionCallback done)
    {
        const int op = pend(std::move(done));
        if (!start())
            return settleLater(op, std::nullopt, QStringLiteral("the connection does not run"));
        GstPromise *promise = promiseFor(op, field);
        g_signal_emit_by_name(_webrtc, action, nullptr, promise);
        gst_promise_unref(promise);
    }

    void setDescription(const char *action, const SessionDescription &description, DoneCallback done)
    {
        const int op = pend(std::move(done));
        if (!start())
            return settleLater(op, std::nullopt, QStringLiteral("the connection does not run"));
        GstSDPMessage *sdp = nullptr;
        const QByteArray bytes = description.sdp.toUtf8();
        if (gst_sdp_message_new_from_text(bytes.constData(), &sdp) != GST_SDP_OK || !sdp) {
            if (sdp)
                gst_sdp_message_free(sdp);
            return settleLater(op, std::nullopt, QStringLiteral("the description is no SDP"));
        }
        GstWebRTCSessionDescription *d = gst_webrtc_session_description_new(sdpType(description.type), sdp);
        GstPromise *promise = promiseFor(op, nullptr);
        g_signal_emit_by_name(_webrtc, action, d, promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(d);
    }

    [[nodiscard]] std::optional<SessionDescription> readDescription(const char *property) const
    {
        if (!_webrtc)
            return std::nullopt;
        GstWebRTCSessionDescription *d = nullptr;
        g_object_get(_webrtc, property, &d, nullptr);
        auto out = toDescription(d);
        if (d)
            gst_webrtc_session_description_free(d);
        return out;
    }

    void localCandidate(int line, const QString &candidate)
    {
        // A copy: the handler may close this connection, which drops the handlers.
        const auto handler = _handlers.iceCandidate;
        if (!handler)
            return;
        IceCandidate c{candidate, std::nullopt, line};
        if (const auto local = localDescription()) {
            const QStringList mids = midsOf(local->sdp);
            if (line >= 0 && line < mids.size() && !mids[line].isEmpty())
                c.sdpMid = mids[line];
        }
        handler(c);
    }

    void iceStateChanged()
    {
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(_webrtc, "ice-connection-state", &state, nullptr);
        // In the order of GstWebRTCICEConnectionState.
        static constexpr IceConnectionState states[] = {
            IceConnectionState::New,       IceConnectionState::Checking, IceConnectionState::Connected,
            IceConnectionState::Completed, IceConnectionState::Failed,   IceConnectionState::Disconnected,
            IceConnectionState::Closed};
        const auto index = static_cast<size_t>(state);
        const IceConnectionState out = index < std::size(states) ? states[index] : IceConnectionState::New;
        // The notification is read on the GUI thread, where the state may have moved on twice.
        if (out == _lastIce)
            return;
        _lastIce = out;
        if (const auto handler = _handlers.iceConnectionState)
            handler(out);
    }

    // Once DTLS is up the peer's certificate is known. webrtcbin does not compare it with the
    // fingerprint of the peer's description, so it goes to the caller, which does.
    void connectionStateChanged()
    {
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(_webrtc, "connection-state", &state, nullptr);
        if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED || _certificateReported)
            return;
        _certificateReported = true;
        const QByteArray der = peerCertificate();
        if (const auto handler = _handlers.peerCertificate)
            handler(der);
    }

    // The DER of the peer's certificate from the (bundled) DTLS transport; empty when none.
    [[nodiscard]] QByteArray peerCertificate() const
    {
        GArray *transceivers = nullptr;
        g_signal_emit_by_name(_webrtc, "get-transceivers", &transceivers);
        QString pem;
        for (guint i = 0; transceivers && i < transceivers->len && pem.isEmpty(); ++i) {
            auto *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
            for (const char *side : {"receiver", "sender"}) {
                GObject *end = nullptr;
                g_object_get(transceiver, side, &end, nullptr);
                if (!end)
                    continue;
                GstWebRTCDTLSTransport *dtls = nullptr;
                g_object_get(end, "transport", &dtls, nullptr);
                if (dtls) {
                    gchar *remote = nullptr;
                    g_object_get(dtls, "remote-certificate", &remote, nullptr);
                    if (pem.isEmpty())
                        pem = takeText(remote);
                    else
                        g_free(remote);
                    gst_object_unref(dtls);
                }
                g_object_unref(end);
            }
        }
        if (transceivers)
            g_array_unref(transceivers);
        // The base64 between the armour lines.
        QByteArray base64;
        bool inside = false;
        for (const QString &line : pem.split(QLatin1Char('\n'))) {
            const QString l = line.trimmed();
            if (l.startsWith(QLatin1String("-----BEGIN CERTIFICATE")))
                inside = true;
            else if (l.startsWith(QLatin1String("-----END CERTIFICATE")))
                break;
            else if (inside)
                base64 += l.toLatin1();
        }
        return QByteArray::fromBase64(base64);
    }

    // On a streaming thread: a decoding branch for the new pad of the peer's media, then the track
    // goes to the GUI thread. Touches nothing of the connection but what the relay holds.
    static void incomingPad(GstElement *webrtc, GstPad *pad, const Relay &relay)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstCaps *caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        const QString media = s ? text(gst_structure_get_string(s, "media")) : QString();
        const QString encoding = s ? text(gst_structure_get_string(s, "encoding-name")).toUpper() : QString();
        if (caps)
            gst_caps_unref(caps);
        QString error;
        std::vector<GstElement *> chain;
        std::optional<TrackKind> kind;
        if (media == QLatin1String("audio") && encoding == QLatin1String("OPUS")) {
            kind = TrackKind::Audio;
            GstElement *level = make("level", error);
            if (level)
                g_object_set(level, "interval", guint64(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
            chain = {make("rtpopusdepay", error),
                     make("opusdec", error),
                     make("audioconvert", error),
                     make("audioresample", error),
                     level,
                     make(relay.playAudio ? "autoaudiosink" : "fakesink", error)};
        } else if (media == QLatin1String("video") && encoding == QLatin1String("VP8")) {
            kind = TrackKind::Video;
            GstElement *sink = make("appsink", error);
            if (sink) {
                // BGRx is the memory order of QImage::Format_RGB32, which the page paints and
                // scales directly; any other order is converted for every pixel of every paint.
                GstCaps *rgb = gst_caps_from_string("video/x-raw,format=BGRx");
                g_object_set(sink, "caps", rgb, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, nullptr);
                gst_caps_unref(rgb);
                watchFrames(GST_APP_SINK(sink), relay);
            }
            chain = {make("rtpvp8depay", error), make("vp8dec", error), make("videoconvert", error), sink};
        } else {
            // Media this client does not show still has to flow somewhere.
            chain = {make("fakesink", error)};
        }
        GstElement *bin = GST_ELEMENT(gst_element_get_parent(webrtc));
        bool ok = bin && addChain(bin, chain, error);
        if (!bin)
            dropUnparented(chain);
        if (ok) {
            for (GstElement *e : chain)
                gst_element_sync_state_with_parent(e);
            GstPad *in = gst_element_get_static_pad(chain.front(), "sink");
            ok = gst_pad_link(pad, in) == GST_PAD_LINK_OK;
            gst_object_unref(in);
        }
        if (bin)
            gst_object_unref(bin);
        if (!ok) {
            qCWarning(lcEngine).noquote()
                << QStringLiteral("cannot receive the peer's %1 %2: %3")
                       .arg(media, encoding, error.isEmpty() ? QStringLiteral("link failed") : error);
            return;
        }
        if (!kind)
            return;
        postToGui([life = relay.life, self = relay.self, kind = *kind] {
            if (life->alive)
                self->remoteTrack(kind);
        });
    }

    // The app sink's pictures, one waiting at a time: a slow GUI thread skips pictures, it never
    // queues them up.
    static void watchFrames(GstAppSink *sink, const Relay &relay)
    {
        struct FrameRelay {
            LifePtr life;
            GstPeerConnection *self;
            std::shared_ptr<std::atomic<bool>> waiting = std::make_shared<std::atomic<bool>>(false);
        };
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
            const auto *frames = static_cast<FrameRelay *>(data);
            GstSample *sample = gst_app_sink_pull_sample(appsink);
            if (!sample)
                return GST_FLOW_OK;
            if (!frames->waiting->exchange(true)) {
                const QImage image = imageOf(sample, QImage::Format_RGB32);
                if (image.isNull())
                    frames->waiting->store(false);
                else
                    postToGui([life = frames->life, self = frames->self, waiting = frames->waiting, image] {
                        waiting->store(false);
                        if (life->alive)
                            self->remoteFrame(image);
                    });
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(sink, &callbacks, new FrameRelay{relay.life, relay.self},
                                   [](gpointer data) { delete static_cast<FrameRelay *>(data); });
    }

    void remoteTrack(TrackKind kind)
    {
        if (!_remote)
            _remote = std::make_shared<RemoteStream>();
        _remote->addTrack(kind);
        if (const auto handler = _handlers.track)
            handler(_remote, kind);
    }

    void remoteFrame(const QImage &image)
    {
        if (_remote)
            _remote->frame(image);
    }

    PeerConnectionConfig _config;
    GstElement *_webrtc = nullptr;
    PipelinePtr _pipeline;
    LifePtr _life = std::make_shared<Life>();
    std::vector<gulong> _signals;
    Handlers _handlers;
    std::map<int, Callback> _pending;
    int _nextOp = 0;
    std::shared_ptr<RemoteStream> _remote;
    IceConnectionState _lastIce = IceConnectionState::New;
    bool _certificateReported = false;
    bool _closed = false;
};

// ---- One picture ------------------------------------------------------------------------------

// A one-picture capture: source ! videoconvert ! RGBx ! app sink, played until the first picture,
// an error or the end of the wait, whichever comes first; then stopped, and `done` runs once. It
// keeps itself alive until its wait ends (the timer holds it).
class FrameGrab final : public std::enable_shared_from_this<FrameGrab> {
public:
    explicit FrameGrab(FrameCallback done) : _done(std::move(done)) {}

    void start(const QString &source, int timeoutMs)
    {
        QString error;
        if (!build(source, error))
            return finishLater({}, error);
        _pipeline->setErrorListener([weak = weak_from_this()](const QString &why) {
            if (const auto self = weak.lock())
                self->finish({}, QStringLiteral("the picture source reports an error: ") + why);
        });
        QTimer::singleShot(std::max(timeoutMs, 0), QCoreApplication::instance(), [self = shared_from_this()] {
            self->finish({}, QStringLiteral("no picture came from the source"));
        });
        if (!_pipeline->play()) {
            // One answer for a source that fails to start, whatever it reported on the way.
            _pipeline->setErrorListener({});
            const QString why = _pipeline->firstError();
            finishLater({}, QStringLiteral("the picture source does not start") +
                                (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        }
    }

private:
    bool build(const QString &source, QString &error)
    {
        const QStringList words = source.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            error = QStringLiteral("no picture source is set");
            return false;
        }
        GstElement *src = make(words.first().toUtf8().constData(), error);
        for (qsizetype i = 1; src && i < words.size(); ++i) {
            const QString name = words[i].section(QLatin1Char('='), 0, 0);
            const QByteArray value = words[i].section(QLatin1Char('='), 1).toUtf8();
            if (!words[i].contains(QLatin1Char('=')) ||
                !g_object_class_find_property(G_OBJECT_GET_CLASS(src), name.toUtf8().constData())) {
                error = QStringLiteral("the picture source has no property %1").arg(name);
                gst_object_unref(gst_object_ref_sink(src));
                return false;
            }
            gst_util_set_object_arg(G_OBJECT(src), name.toUtf8().constData(), value.constData());
        }
        GstElement *sink = make("appsink", error);
        if (sink) {
            GstCaps *rgb = gst_caps_from_string("video/x-raw,format=RGBx");
            g_object_set(sink, "caps", rgb, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, nullptr);
            gst_caps_unref(rgb);
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
                GstSample *sample = gst_app_sink_pull_sample(appsink);
                if (!sample)
                    return GST_FLOW_OK;
                const QImage image = imageOf(sample);
                gst_sample_unref(sample);
                if (!image.isNull())
                    postToGui([weak = *static_cast<std::weak_ptr<FrameGrab> *>(data), image] {
                        if (const auto self = weak.lock())
                            self->finish(image, {});
                    });
                return GST_FLOW_OK;
            };
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<FrameGrab>(weak_from_this()),
                                       [](gpointer data) { delete static_cast<std::weak_ptr<FrameGrab> *>(data); });
        }
        _pipeline = std::make_shared<Pipeline>();
        return addChain(_pipeline->bin(), {src, make("videoconvert", error), sink}, error);
    }

    // From the event loop, never inside the call that started the grab.
    void finishLater(QImage image, QString error)
    {
        postToGui([self = shared_from_this(), image = std::move(image), error = std::move(error)] {
            self->finish(image, error);
        });
    }

    void finish(const QImage &image, const QString &error)
    {
        if (!_done)
            return;
        const FrameCallback done = std::exchange(_done, {});
        // Stopped before the answer: the source is free again when the caller hears of it.
        _pipeline.reset();
        done(image, error);
    }

    FrameCallback _done;
    PipelinePtr _pipeline;
};

// ---- The engine -------------------------------------------------------------------------------

class GstEngine final : public WebRtcEngine {
public:
    void capture(const MediaConstraints &constraints, CaptureCallback done) override
    {
        QString error;
        std::shared_ptr<LocalStream> stream = build(constraints, error);
        postToGui([done = std::move(done), stream = std::move(stream), error]() mutable {
            done(std::move(stream), error);
        });
    }

    std::unique_ptr<PeerConnection> createPeerConnection(const PeerConnectionConfig &config,
                                                         QString &error) override
    {
        auto connection = std::make_unique<GstPeerConnection>(config, error);
        if (!connection->valid())
            return nullptr;
        return connection;
    }

    [[nodiscard]] int livePipelines() const override { return g_livePipelines.load(); }

    void captureFrame(const QString &source, int timeoutMs, FrameCallback done) override
    {
        std::make_shared<FrameGrab>(std::move(done))->start(source, timeoutMs);
    }

private:
    static std::shared_ptr<LocalStream> build(const MediaConstraints &c, QString &error)
    {
        if (!c.audio && !c.video) {
            error = QStringLiteral("nothing to capture");
            return nullptr;
        }
        auto pipeline = std::make_shared<Pipeline>();
        auto stream = std::make_shared<LocalStream>(newId("local"), pipeline);
        GstElement *bin = pipeline->bin();
        const bool test = c.source == CaptureSource::Test;
        if (c.audio) {
            GstElement *src = make(test ? "audiotestsrc" : "pulsesrc", error);
            if (src && test)
                g_object_set(src, "is-live", TRUE, "freq", 440.0, "volume", 0.3, nullptr);
            GstElement *gate = make("volume", error);
            GstElement *encoder = make("opusenc", error);
            GstElement *end = capsFilter(
                "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=96", error);
            if (!addChain(bin,
                          {src, make("audioconvert", error), make("audioresample", error), gate,
                           make("queue", error), encoder, make("rtpopuspay", error), end},
                          error))
                return nullptr;
            stream->add(
                std::make_unique<LocalTrack>(TrackKind::Audio, newId("audio"), gate, src, end, c.source));
        }
        if (c.video) {
            GstElement *src = make(test ? "videotestsrc" : "v4l2src", error);
            // The generated picture stays small so that two calls on one machine stay light.
            QByteArray size = test ? QByteArray("video/x-raw,width=320,height=240,framerate=15/1")
                                   : QByteArray("video/x-raw");
            if (!test && c.width > 0 && c.height > 0)
                size += ",width=" + QByteArray::number(c.width) + ",height=" + QByteArray::number(c.height);
            if (src && test)
                g_object_set(src, "is-live", TRUE, nullptr);
            if (src && test)
                gst_util_set_object_arg(G_OBJECT(src), "pattern", "ball");
            GstElement *gate = make("valve", error);
            GstElement *encoder = make("vp8enc", error);
            if (encoder)
                g_object_set(encoder, "deadline", gint64(1), "keyframe-max-dist", 30, nullptr);
            GstElement *end = capsFilter(
                "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=97", error);
            if (!addChain(bin,
                          {src, make("videoconvert", error), make("videoscale", error),
                           capsFilter(size.constData(), error), gate, make("queue", error), encoder,
                           make("rtpvp8pay", error), end},
                          error))
                return nullptr;
            stream->add(
                std::make_unique<LocalTrack>(TrackKind::Video, newId("video"), gate, src, end, c.source));
        }
        // A source that cannot start is a failed capture: a failed state change or an error on
        // the bus. Live sources wait in PAUSED without producing anything.
        const GstStateChangeReturn change = gst_element_set_state(bin, GST_STATE_PAUSED);
        if (const QString failure = pipeline->firstError(); !failure.isEmpty()) {
            error = QStringLiteral("capture failed: ") + failure;
            return nullptr;
        }
        if (change == GST_STATE_CHANGE_FAILURE) {
            error = QStringLiteral("capture failed: the sources do not start");
            return nullptr;
        }
        return stream;
    }
};

// What the first call would otherwise wait for, done while the engine is set up off the GUI
// thread: the plug-ins a call uses are loaded, and the DTLS certificate that all connections of
// the process share is made (a DTLS decoder made without one generates it, which takes about half
// a second). The certificate needs none of the other plug-ins, so it is made on a thread of its
// own while they load; both are done when this returns.
void prepareForCalls()
{
    static const char *const factories[] = {
        "webrtcbin",     "audiotestsrc", "pulsesrc",      "videotestsrc", "v4l2src",    "audioconvert",
        "audioresample", "volume",       "queue",         "opusenc",      "rtpopuspay", "capsfilter",
        "videoconvert",  "videoscale",   "valve",         "vp8enc",       "rtpvp8pay",  "rtpopusdepay",
        "opusdec",       "level",        "autoaudiosink", "fakesink",     "appsink",    "rtpvp8depay",
        "vp8dec",        "nicesrc",      "nicesink",      "rtpbin"};
    // The DTLS elements: the decoder first, whose certificate the other two then share.
    static const char *const certificate[] = {"dtlsdec", "dtlssrtpenc", "dtlssrtpdec"};
    // One element of each kind, made and dropped, also sets its class up. Made without a state
    // change, none of them opens a device.
    const auto makeEach = [](const auto &names) {
        for (const char *name : names)
            if (GstElement *e = gst_element_factory_make(name, nullptr))
                gst_object_unref(gst_object_ref_sink(e));
    };
    std::thread dtls([&] { makeEach(certificate); });
    makeEach(factories);
    dtls.join();
}

} // namespace
} // namespace korvelin::calls

extern "C" Q_DECL_EXPORT int korvelin_calls_prepare_v1()
{
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        qCWarning(korvelin::calls::lcEngine).noquote()
            << QStringLiteral("the media framework does not start: ") +
                   korvelin::calls::errorText(error, "unknown error");
        return 1;
    }
    return 0;
}

extern "C" Q_DECL_EXPORT korvelin::calls::WebRtcEngine *korvelin_webrtc_engine_v2()
{
    static korvelin::calls::WebRtcEngine *const engine = [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            qCWarning(korvelin::calls::lcEngine).noquote()
                << QStringLiteral("the media framework does not start: ") +
                       korvelin::calls::errorText(error, "unknown error");
            return static_cast<korvelin::calls::WebRtcEngine *>(nullptr);
        }
        korvelin::calls::prepareForCalls();
        return static_cast<korvelin::calls::WebRtcEngine *>(new korvelin::calls::GstEngine);
    }();
    return engine;
}
