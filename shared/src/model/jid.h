#pragma once
// User addresses ("user@domain") and their one normal form.
//
// Conversations are keyed by the normal form, so every JID that comes from the service, a peer
// or the user goes through normalizeJid() before it is compared or used as a key.

#include <QString>

namespace korvelin {

// The service's JID domain, appended to bare user names. Process-wide: set once at start-up from
// the client settings (before other threads start); reading it is safe from any thread.
// Stored lower-cased. The default matches ClientSettings::jidDomain.
void setJidDomain(const QString &domain);
[[nodiscard]] QString jidDomain();

// Drops a resource after the first "/", lower-cases (Unicode) and appends "@" and the JID domain
// when no "@" is left. An empty text stays empty; a text with "@" keeps its own domain.
[[nodiscard]] QString normalizeJid(const QString &jid);

// The user name (local part): the text before the first "@", the whole text when there is none.
[[nodiscard]] QString jidUserName(const QString &jid);

} // namespace korvelin
