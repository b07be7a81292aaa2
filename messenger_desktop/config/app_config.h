#pragma once
// Addresses on the service for the media paths that messages carry.
//
// The base is "https://" and the service host (the setting shared with the WebSocket
// endpoint); the program sets the host once at start-up, before any screen resolves a path.
// GUI thread only.

#include <QString>

namespace korvelin {

class AppConfig {
public:
    static void setServiceHost(const QString &host);
    [[nodiscard]] static QString serviceHost();
    // "https://" + the service host.
    [[nodiscard]] static QString baseUrl();

    // "" stays ""; a text beginning with "http" stays as it is; "/x" becomes base + "/x"; any
    // other path base + "/" + path. Handed to the message bubbles as a plain function.
    [[nodiscard]] static QString resolveMediaUrl(const QString &path);
    [[nodiscard]] static QString resolveMediaUrl(const QString &path, const QString &base);

    // Whether a resolved address may be loaded without the user asking: https on the service
    // host (with its port) only. Any other address is shown as a link.
    [[nodiscard]] static bool isServiceMediaUrl(const QString &url);
    [[nodiscard]] static bool isServiceMediaUrl(const QString &url, const QString &serviceHost);
};

} // namespace korvelin
