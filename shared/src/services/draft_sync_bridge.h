#pragma once
// How the draft synchronisation reaches the service. Implemented by the WebSocket bridge;
// called on the GUI thread. Neither operation waits or reports.

// Qt first: moc reads <compare> (behind the timestamp) only after Qt's own headers.
#include <QString>

#include "util/timestamp.h"

namespace korvelin {

class DraftSyncBridge {
public:
    virtual ~DraftSyncBridge() = default;

    // "draft_put" {"peer", "blob", "updatedAt" (UTC ISO-8601)}; nothing without a connection.
    virtual void putDraft(const QString &peer, const QString &blob, Timestamp updatedAt) = 0;

    // "drafts": the answer arrives later as a received frame.
    virtual void requestDrafts() = 0;
};

} // namespace korvelin
