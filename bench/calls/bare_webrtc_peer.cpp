// One side of the reference video call for korvelin-call-page-bench: a bare webrtcbin pipeline
// with the call engine's test sources, encoders, caps and picture size, and nothing else: no Qt,
// no call service, no page. What comes in is decoded and dropped (the voice through the engine's
// level meter, the picture straight after the decoder), so the figure is what the media
// framework itself costs for a call.
//
//   korvelin-bare-webrtc-peer offer|answer
//
// Signalling goes over standard input and output, one line each, which the benchmark relays to
// the other side: "sig offer|answer <base64 SDP>", "sig cand <m-line> <base64 candidate>".
// Events for the benchmark: "ev connected <ns>", "ev picture <ns>" (monotonic clock). ICE
// gathers on 127.0.0.1 alone, no STUN, no TCP candidates. Ends at the end of its input.

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Connects one webrtcbin to a peer through text lines, with GLib's main loop on the input side and
// GStreamer callbacks on the output side. main builds the pipeline, attaches the handlers and then
// waits in the loop, where onInput passes each line to handleLine and so into webrtcbin. The
// offering side starts from onNegotiationNeeded, the answering side from a received offer by way
// of onRemoteOfferSet; both end in onDescribed, which sends the result. Media pads that appear
// later get a decoding branch in onPadAdded. The globals are set before the pipeline plays,
// because callbacks on other threads read them.
GstElement *g_pipeline = nullptr;
GstElement *g_webrtc = nullptr;
GMainLoop *g_loop = nullptr;
// Each flag lets its event out once: exchange(true) returns the old value, so only the first
// caller sees false. They are atomic because GStreamer calls the handlers from its own threads.
std::atomic<bool> g_connected{false};
std::atomic<bool> g_picture{false};

// The monotonic clock has one origin for all processes of a machine, so times from both peers can
// be compared. 12 s and 5 ns give 12000000005; the LL factor keeps the product in 64 bits.
long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Callbacks on several threads write here, so the lock keeps text and newline together. The flush
// is needed because stdout is block-buffered on a pipe: without it a signalling line would stay
// here and the other side would wait for it.
void say(const std::string &line)
{
    static std::mutex lock;
    const std::lock_guard guard(lock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// An SDP spans many lines while the protocol allows one per message; base64 without breaks makes
// it a single word.
std::string encode(const char *text)
{
    gchar *b = g_base64_encode(reinterpret_cast<const guchar *>(text), std::strlen(text));
    std::string out(b);
    g_free(b);
    return out;
}

std::string decode(const std::string &b64)
{
    gsize n = 0;
    guchar *raw = g_base64_decode(b64.c_str(), &n);
    std::string out(reinterpret_cast<const char *>(raw), n);
    g_free(raw);
    return out;
}

void sendDescription(GstWebRTCSessionDescription *d, const char *kind)
{
    gchar *sdp = gst_sdp_message_as_text(d->sdp);
    say(std::string("sig ") + kind + " " + encode(sdp));
    g_free(sdp);
}

// create-offer / create-answer replied: the description becomes the local one and goes out.
void onDescribed(GstPromise *promise, gpointer data)
{
    // The same word serves three times: as the field to read from the reply, as the kind in the
    // outgoing line, and in the error texts.
    const char *kind = static_cast<const char *>(data);
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        std::fprintf(stderr, "bare peer: no %s\n", kind);
        return;
    }
    const GstStructure *reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription *d = nullptr;
    // The getter hands out a copy of the description, so it outlives the promise released next and
    // has to be freed at the end.
    gst_structure_get(reply, kind, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
    gst_promise_unref(promise);
    if (!d) {
        std::fprintf(stderr, "bare peer: the %s is missing\n", kind);
        return;
    }
    // No promise is passed, so nothing waits for the local description or for gathering: the SDP
    // goes out at once, and candidates travel as separate lines from onCandidate.
    g_signal_emit_by_name(g_webrtc, "set-local-description", d, nullptr);
    sendDescription(d, kind);
    gst_webrtc_session_description_free(d);
}

// The signal can come again when the pipeline changes; the static flag limits this process to a
// single offer.
void onNegotiationNeeded(GstElement *, gpointer)
{
    static bool once = false;
    if (std::exchange(once, true))
        return;
    g_signal_emit_by_name(g_webrtc, "create-offer", nullptr,
                          gst_promise_new_with_change_func(onDescribed, const_cast<char *>("offer"), nullptr));
}

// An answer can only be made from an applied offer, so create-answer is chained to the promise of
// set-remote-description instead of following it directly in handleLine.
void onRemoteOfferSet(GstPromise *promise, gpointer)
{
    gst_promise_unref(promise);
    g_signal_emit_by_name(g_webrtc, "create-answer", nullptr,
                          gst_promise_new_with_change_func(onDescribed, const_cast<char *>("answer"), nullptr));
}

void onCandidate(GstElement *, guint line, gchar *candidate, gpointer)
{
    say("sig cand " + std::to_string(line) + " " + encode(candidate));
}

void onIceState(GstElement *, GParamSpec *, gpointer)
{
    // The notification carries no value, so the state is read back. Connected and completed both
    // count as up, since a connection may pass through both.
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(g_webrtc, "ice-connection-state", &state, nullptr);
    if ((state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
         state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) &&
        !g_connected.exchange(true))
        say("ev connected " + std::to_string(nowNs()));
}

// Sits behind the decoder, so the time is that of a decoded picture, not of a received packet.
// Returning REMOVE lets the buffer pass and takes the probe off, sparing later frames its cost.
GstPadProbeReturn onFirstPicture(GstPad *, GstPadProbeInfo *, gpointer)
{
    if (!g_picture.exchange(true))
        say("ev picture " + std::to_string(nowNs()));
    return GST_PAD_PROBE_REMOVE;
}

// As the engine receives: depayloader and decoder, the voice through the level meter.
void onPadAdded(GstElement *, GstPad *pad, gpointer)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // A pad has no current caps until they are negotiated; the query then tells what it can carry.
    // The structure belongs to the caps, so the media name is copied before they are released.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const std::string media = gst_structure_get_string(s, "media") ? gst_structure_get_string(s, "media") : "";
    gst_caps_unref(caps);
    const char *description = media == "audio"
                                  ? "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                                    "level interval=100000000 post-messages=true ! fakesink sync=false"
                                  : "rtpvp8depay ! vp8dec name=dec ! fakesink sync=false";
    GError *error = nullptr;
    // TRUE exposes the unlinked end of the depayloader as the bin's own "sink" pad, which is
    // looked up below.
    GstElement *bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (!bin) {
        std::fprintf(stderr, "bare peer: %s\n", error ? error->message : "no branch");
        return;
    }
    gst_bin_add(GST_BIN(g_pipeline), bin);
    // An element added to a running pipeline does not follow its state by itself; it is brought up
    // before linking so that the first packets meet an active pad.
    gst_element_sync_state_with_parent(bin);
    GstPad *in = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
    // Only the video branch names an element "dec", so the voice branch skips the probe.
    if (GstElement *dec = gst_bin_get_by_name(GST_BIN(bin), "dec")) {
        GstPad *out = gst_element_get_static_pad(dec, "src");
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, onFirstPicture, nullptr, nullptr);
        gst_object_unref(out);
        gst_object_unref(dec);
    }
}

void handleLine(const std::string &line)
{
    if (line.rfind("sig offer ", 0) == 0 || line.rfind("sig answer ", 0) == 0) {
        const bool offer = line.rfind("sig offer ", 0) == 0;
        // 10 and 11 are the lengths of the two prefixes, each with its closing space.
        const std::string sdpText = decode(line.substr(offer ? 10 : 11));
        GstSDPMessage *sdp = nullptr;
        gst_sdp_message_new_from_text(sdpText.c_str(), &sdp);
        // The description takes over the parsed message, so freeing the description below frees
        // both.
        GstWebRTCSessionDescription *d = gst_webrtc_session_description_new(
            offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        g_signal_emit_by_name(g_webrtc, "set-remote-description", d,
                              offer ? gst_promise_new_with_change_func(onRemoteOfferSet, nullptr, nullptr)
                                    : nullptr);
        gst_webrtc_session_description_free(d);
    } else if (line.rfind("sig cand ", 0) == 0) {
        const std::string rest = line.substr(9);
        const size_t space = rest.find(' ');
        if (space == std::string::npos)
            return;
        const guint mline = guint(std::stoul(rest.substr(0, space)));
        g_signal_emit_by_name(g_webrtc, "add-ice-candidate", mline, decode(rest.substr(space + 1)).c_str());
    }
}

gboolean onInput(GIOChannel *channel, GIOCondition, gpointer)
{
    gchar *text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    // A closed input is the normal way to stop: the loop ends, main cleans up, and FALSE removes
    // the watch.
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(g_loop);
        return FALSE;
    }
    if (text) {
        std::string line(text, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        handleLine(line);
        g_free(text);
    }
    return TRUE;
}

gboolean onBus(GstBus *, GstMessage *message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::fprintf(stderr, "bare peer: media error: %s\n", error ? error->message : "?");
        if (error)
            g_error_free(error);
    }
    return TRUE;
}

} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    const bool offerer = argc > 1 && std::strcmp(argv[1], "offer") == 0;
    GError *error = nullptr;
    // Both branches end in "w.", which links them to the webrtcbin named at the start. With
    // max-bundle they share one transport, so voice and picture need different payload numbers, 96
    // and 97.
    g_pipeline = gst_parse_launch(
        "webrtcbin name=w bundle-policy=max-bundle "
        "audiotestsrc is-live=true freq=440 volume=0.3 ! audioconvert ! audioresample ! volume ! queue ! "
        "opusenc ! rtpopuspay ! application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=96 ! w. "
        "videotestsrc is-live=true pattern=ball ! videoconvert ! videoscale ! "
        "video/x-raw,width=320,height=240,framerate=15/1 ! valve ! queue ! "
        "vp8enc deadline=1 keyframe-max-dist=30 ! rtpvp8pay ! "
        "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=97 ! w.",
        &error);
    if (!g_pipeline) {
        std::fprintf(stderr, "bare peer: %s\n", error ? error->message : "no pipeline");
        return 1;
    }
    g_webrtc = gst_bin_get_by_name(GST_BIN(g_pipeline), "w");
    GObject *ice = nullptr;
    // The address and TCP settings must reach the agent before gathering begins, hence before the
    // pipeline plays.
    g_object_get(g_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        g_object_unref(ice);
    }
    if (offerer)
        g_signal_connect(g_webrtc, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), nullptr);
    g_signal_connect(g_webrtc, "on-ice-candidate", G_CALLBACK(onCandidate), nullptr);
    g_signal_connect(g_webrtc, "notify::ice-connection-state", G_CALLBACK(onIceState), nullptr);
    g_signal_connect(g_webrtc, "pad-added", G_CALLBACK(onPadAdded), nullptr);
    GstBus *bus = gst_element_get_bus(g_pipeline);
    gst_bus_add_watch(bus, onBus, nullptr);
    gst_object_unref(bus);

    g_loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    // Playing comes after the handlers and the loop are in place: a negotiation signal raised
    // earlier would be missed, and no offer would follow.
    gst_element_set_state(g_pipeline, GST_STATE_PLAYING);
    g_main_loop_run(g_loop);
    // Going to NULL stops the streaming threads first, so no callback can use the elements once
    // their references are dropped.
    gst_element_set_state(g_pipeline, GST_STATE_NULL);
    gst_object_unref(g_webrtc);
    gst_object_unref(g_pipeline);
    g_io_channel_unref(input);
    g_main_loop_unref(g_loop);
    return 0;
}
