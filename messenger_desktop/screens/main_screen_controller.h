#pragma once
// Static access to the live main screen, for code that does not hold it: the shell's shortcuts,
// the new-chat and contacts pages, the router's "Chat" action. At most one main screen is live;
// the controller finds it, or finds none. The last selection is remembered across the main
// screen's destruction and re-creation (a new main screen opens it); sign-out clears it.
// GUI thread only.

#include <QString>

#include <optional>

namespace korvelin {

class MainScreen;

class MainScreenController {
public:
    // Remembers normalizeJid(jid) and opens it on the live main screen, or on the next one made.
    static void selectConversation(const QString &jid);
    // delta -1 or +1; only the selection changes.
    static void navigateConversation(int delta);
    static void focusChatInput();
    // The open chat's keys, on the live main screen while it is shown; false when no chat took
    // them. The microphone button's start or stop of a voice message, the attachment button's
    // choice, and the end of the selection mode.
    static bool toggleVoiceRecording();
    static bool openAttachments();
    static bool endSelection();

    [[nodiscard]] static MainScreen *live();
    [[nodiscard]] static const std::optional<QString> &lastSelectedJid();
    static void clearLastSelection();

private:
    friend class MainScreen;
    static void setLive(MainScreen *screen);
    static void setLastSelected(std::optional<QString> jid);
};

} // namespace korvelin
