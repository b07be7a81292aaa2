#include <functional>
#include "client_settings.h"

namespace korvelin {

namespace {
QStringList splitHosts(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString host = part.trimmed();
        if (!host.isEmpty())
            out << host;
    }
    return out;
}
} // namespace

ClientSettings::ParseResult ClientSettings::load(ClientSettings &s, const QStringList &arguments,
                                                 const QProcessEnvironment &env)
{
    if (env.contains(QStringLiteral("KORVELIN_SERVICE_HOST")))
        s.serviceHost = env.value(QStringLiteral("KORVELIN_SERVICE_HOST"));
    if (env.contains(QStringLiteral("KORVELIN_JID_DOMAIN")))
        s.jidDomain = env.value(QStringLiteral("KORVELIN_JID_DOMAIN")).toLower();
    if (env.contains(QStringLiteral("KORVELIN_CA_FILE")))
        s.caFile = env.value(QStringLiteral("KORVELIN_CA_FILE"));
    if (env.contains(QStringLiteral("KORVELIN_STUN_HOSTS")))
        s.stunHosts = splitHosts(env.value(QStringLiteral("KORVELIN_STUN_HOSTS")));
    if (env.contains(QStringLiteral("KORVELIN_CALL_CAPTURE")))
        s.callCapture = env.value(QStringLiteral("KORVELIN_CALL_CAPTURE"));
    if (env.contains(QStringLiteral("KORVELIN_CALL_AUDIO_OUT")))
        s.callAudioOut = env.value(QStringLiteral("KORVELIN_CALL_AUDIO_OUT"));
    if (env.contains(QStringLiteral("KORVELIN_ICE_ADDRESSES")))
        s.iceAddresses = splitHosts(env.value(QStringLiteral("KORVELIN_ICE_ADDRESSES")));
    if (env.contains(QStringLiteral("KORVELIN_AUDIO_IN")))
        s.audioIn = env.value(QStringLiteral("KORVELIN_AUDIO_IN"));
    if (env.contains(QStringLiteral("KORVELIN_AUDIO_OUT")))
        s.audioOut = env.value(QStringLiteral("KORVELIN_AUDIO_OUT"));
    if (env.contains(QStringLiteral("KORVELIN_CAMERA_SOURCE")))
        s.cameraSource = env.value(QStringLiteral("KORVELIN_CAMERA_SOURCE")).simplified();

    ParseResult result;
    struct Option {
        QString name;
        std::function<void(const QString &)> apply;
    };
    const Option options[] = {
        {QStringLiteral("--service-host"), [&](const QString &v) { s.serviceHost = v; }},
        {QStringLiteral("--jid-domain"), [&](const QString &v) { s.jidDomain = v.toLower(); }},
        {QStringLiteral("--ca-file"), [&](const QString &v) { s.caFile = v; }},
        {QStringLiteral("--stun-hosts"), [&](const QString &v) { s.stunHosts = splitHosts(v); }},
        {QStringLiteral("--call-capture"), [&](const QString &v) { s.callCapture = v; }},
        {QStringLiteral("--call-audio-out"), [&](const QString &v) { s.callAudioOut = v; }},
        {QStringLiteral("--ice-addresses"), [&](const QString &v) { s.iceAddresses = splitHosts(v); }},
        {QStringLiteral("--camera-source"), [&](const QString &v) { s.cameraSource = v.simplified(); }},
        {QStringLiteral("--audio-in"), [&](const QString &v) { s.audioIn = v; }},
        {QStringLiteral("--audio-out"), [&](const QString &v) { s.audioOut = v; }},
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        bool matched = false;
        for (const Option &option : options) {
            if (arg == option.name) {
                if (i + 1 >= arguments.size()) {
                    result.ok = false;
                    result.error = option.name + QStringLiteral(" needs a value");
                    return result;
                }
                option.apply(arguments[++i]);
                matched = true;
                break;
            }
            if (arg.startsWith(option.name + QLatin1Char('='))) {
                option.apply(arg.mid(option.name.size() + 1));
                matched = true;
                break;
            }
        }
        if (!matched)
            result.remaining << arg;
    }
    const auto choice = [&](const QString &value, const char *option, const char *a, const char *b) {
        if (result.ok && value != QLatin1String(a) && value != QLatin1String(b)) {
            result.ok = false;
            result.error = QStringLiteral("%1 takes %2 or %3")
                               .arg(QLatin1String(option), QLatin1String(a), QLatin1String(b));
        }
    };
    choice(s.callCapture, "--call-capture", "device", "test");
    choice(s.callAudioOut, "--call-audio-out", "device", "none");
    if (result.ok && (s.audioIn.isEmpty() || s.audioOut.isEmpty())) {
        result.ok = false;
        result.error = s.audioIn.isEmpty() ? QStringLiteral("--audio-in takes device, test or a WAV file")
                                           : QStringLiteral("--audio-out takes device or a file");
    }
    return result;
}

} // namespace korvelin
