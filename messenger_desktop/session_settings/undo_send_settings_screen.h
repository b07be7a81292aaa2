#pragma once
// The page of "/undo-send-settings": the session's undo-send switch and its window (10, 20, 30,
// 45 or 60 s), each change written through at once. The window is the one in which an own text
// message can be recalled. The page copies the two values when it opens; while the switch is
// off the window's chips show the kept window and do not react.
//
// GUI thread. The session service is not owned and outlives the page.

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace korvelin {

class SessionService;

class UndoSendSettingsScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool undoSendEnabled READ undoSendEnabled)
    Q_PROPERTY(int undoSendSeconds READ undoSendSeconds)
public:
    // onClose: the back arrow (the router's close).
    UndoSendSettingsScreen(SessionService &session, std::function<void()> onClose, QWidget *parent = nullptr);

    // The windows offered, in order.
    [[nodiscard]] static const QList<int> &windowOptions();

    [[nodiscard]] bool undoSendEnabled() const { return _undoSendEnabled; }
    [[nodiscard]] int undoSendSeconds() const { return _undoSendSeconds; }

    void setUndoSend(bool on);
    // A chip tapped: taken only while the switch is on.
    void chooseWindow(int seconds);

private:
    void redraw();
    [[nodiscard]] QWidget *buildSwitchPanel();
    [[nodiscard]] QWidget *buildWindowPanel();
    [[nodiscard]] QWidget *buildInfoPanel();

    SessionService &_session;
    std::function<void()> _onClose;
    bool _undoSendEnabled;
    int _undoSendSeconds;
    QVBoxLayout *_bodyHost = nullptr;
    QPointer<QWidget> _body;
};

} // namespace korvelin
