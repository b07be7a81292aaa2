#pragma once
// The unsent text of each conversation, kept in step across the account's devices.
//
// Drafts are held in memory only, keyed by the partner's user name. Every local change goes out
// at once as an encrypted blob (base64 nonce "." base64 cipher text and tag) under the history
// backup key, so the service never sees a draft's text; received drafts apply when they are
// newer than the held one. Without a key every operation does nothing.
//
// GUI thread. The bridge and the clock are not owned and must outlive the service.

#include "services/draft_sync_bridge.h"
#include "util/json.h"
#include "util/timestamp.h"

#include "crypto/secret_bytes.h"

#include <QHash>
#include <QString>

#include <optional>

namespace korvelin {

struct Draft {
    QString text;      // as typed, not trimmed
    QString at;        // what another device attached; this client writes it empty
    Timestamp updatedAt;

    friend bool operator==(const Draft &, const Draft &) = default;
};

// What applying a received list did.
struct DraftListResult {
    // Some draft was added, replaced or deleted (also when the list failed later on).
    bool changed = false;
    // Set when the list could not be read to its end: an item whose "peer", "blob" or
    // "updatedAt" is present but not a text ends the processing, the items before it stay
    // applied. Also set when the list is not a JSON array.
    std::optional<QString> error;

    [[nodiscard]] bool failed() const { return error.has_value(); }
};

class DraftSyncService {
public:
    explicit DraftSyncService(DraftSyncBridge &bridge, const Clock &clock = SystemClock::instance());

    // Derives the key (the history backup's) when both texts are non-empty. The held drafts
    // stay when the key is replaced.
    void init(const QString &password, const QString &username);
    [[nodiscard]] bool hasKey() const { return !_key.empty(); }

    // Records and sends the own draft for a partner: a text with anything but white space is
    // held and sent encrypted; otherwise the held draft is dropped and the empty blob sent.
    void speichere(const QString &peer, const QString &text);

    // Applies one received draft; true when the held drafts changed. An empty blob deletes
    // whatever its time; otherwise only a time later than the held draft's wins.
    [[nodiscard]] bool uebernehme(const QString &peer, const QString &blob, Timestamp updatedAt);

    // Applies a received list of {"peer", "blob", "updatedAt"} in order. Items that are no
    // object, have an empty peer or an unparsable time are skipped.
    [[nodiscard]] DraftListResult uebernehmeListe(const Json &items);

    [[nodiscard]] std::optional<Draft> fuer(const QString &peer) const;

    // Asks the service for all drafts of the account; they arrive as a received "drafts" frame.
    void anfordern();

private:
    DraftSyncBridge &_bridge;
    const Clock &_clock;
    signal::SecretBytes _key;
    QHash<QString, Draft> _drafts;
};

} // namespace korvelin
