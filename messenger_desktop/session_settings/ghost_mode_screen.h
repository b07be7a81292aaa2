#pragma once
// The page of "/ghost-mode": switches the session's ghost-mode flag and, while the page stays
// open, can switch it off again after a chosen number of minutes ("Auto-Wiedererscheinen").
// The flag is all it changes; nothing else reads it.
//
// GUI thread. The session service is not owned and outlives the page. The pending end belongs
// to the page: closing the page cancels it and the flag keeps its value. Every opening starts
// with the choice "Aus".

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace korvelin {

class SessionService;

class GhostModeScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool ghostModeEnabled READ ghostModeEnabled)
    Q_PROPERTY(int autoReappearMinutes READ autoReappearMinutes)
    Q_PROPERTY(bool reappearPending READ reappearPending)
    // The length of one minute of the automatic end (60 s); a driven run shortens it.
    Q_PROPERTY(int minuteMs READ minuteMs WRITE setMinuteMs)
public:
    // onClose: the back arrow (the router's close).
    GhostModeScreen(SessionService &session, std::function<void()> onClose, QWidget *parent = nullptr);

    // The minutes offered, in order; 0 is never.
    [[nodiscard]] static const QList<int> &minuteChoices();
    // "Aus" for 0, else the number and " Min".
    [[nodiscard]] static QString minuteChoiceLabel(int minutes);
    // "Deaktiviert" for 0, else "Nach " + the number + " Minuten".
    [[nodiscard]] static QString reappearSubtitle(int minutes);

    [[nodiscard]] bool ghostModeEnabled() const { return _ghostModeEnabled; }
    [[nodiscard]] int autoReappearMinutes() const { return _autoReappearMinutes; }
    [[nodiscard]] bool reappearPending() const { return _reappearTimer.isActive(); }
    // Until the pending end, in ms; -1 when none.
    [[nodiscard]] int reappearRemainingMs() const { return _reappearTimer.remainingTime(); }
    [[nodiscard]] int minuteMs() const { return _minuteMs; }
    void setMinuteMs(int ms) { _minuteMs = ms > 0 ? ms : 60000; }

    void setGhostMode(bool on);
    void chooseMinutes(int minutes);

private:
    void redraw();
    [[nodiscard]] QWidget *buildStatusPanel();
    [[nodiscard]] QWidget *buildSettingsPanel();
    [[nodiscard]] QWidget *buildInfoPanel();
    void _startAutoReappearTimer();

    SessionService &_session;
    std::function<void()> _onClose;
    bool _ghostModeEnabled;
    int _autoReappearMinutes = 0;
    QTimer _reappearTimer;
    int _minuteMs = 60000;
    QVBoxLayout *_bodyHost = nullptr;
    QPointer<QWidget> _body;
};

} // namespace korvelin
