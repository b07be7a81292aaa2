#pragma once
// The chat panel of the main screen: one conversation's header, its timeline and the composer.
// One panel lives as long as the main screen shows some conversation; selecting another
// conversation hands it the new peer (setPeerJid).
//
// Changing the peer saves the old conversation's draft and starts the new one with a fresh
// composer, no reply and no vapor mode, then restores the new conversation's own draft: nothing
// typed or quoted for one peer is ever sent to another.
//
// The services are the root's (AppServices) and outlive the panel. GUI thread only.

#include <QCoro/QCoroTask>

#include "app/messenger_desktop_app.h"
#include "chat/chat_command.h"
#include "chat/chat_composer.h"
#include "model/message.h"
#include "model/vapor_timer.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace korvelin {

// Every message row of the timeline is named "ChatMessage" and carries what a reader of the
// widget tree (accessibility, the test driver) needs without knowing the row's class: the
// properties "messageId", "messageStatus" (sending, sent, delivered, read) and "messageText"
// (what the row shows as the message's text).
[[nodiscard]] QString messageStatusName(MessageStatus status);
void describeTimelineMessage(QWidget *row, const Message &message, const QString &shownText);

// One message of the timeline, as plain text: the body (or its preview), the time and, for an
// own message, its status.
class MessageRow : public QWidget {
    Q_OBJECT
public:
    MessageRow(const Message &message, bool outgoing, QWidget *parent = nullptr);
    [[nodiscard]] const QString &messageId() const { return _id; }
    [[nodiscard]] MessageStatus status() const { return _status; }
    [[nodiscard]] QString text() const;
    [[nodiscard]] static QString statusMark(MessageStatus status);

private:
    QString _id;
    MessageStatus _status;
    QLabel *_body;
};

class ChatDetailPanel : public QWidget {
    Q_OBJECT
public:
    ChatDetailPanel(const AppServices &services, QString peerJid, std::function<void()> onBack,
                    QWidget *parent = nullptr);
    ~ChatDetailPanel() override;

    [[nodiscard]] const QString &peerJid() const { return _peerJid; }
    // Saves the old draft, resets the view and restores the new peer's draft; the same peer
    // again changes nothing.
    void setPeerJid(const QString &peerJid);
    void focusComposer();
    // Saves a pending draft at once (the chat is being closed).
    void flushDraft();

    // The composer's send callback: a command is carried out, any other text sent.
    void handleSendText(const QString &text);
    void handleVaporModeChanged(bool on, std::optional<VaporTimer> timer);
    void handleReply(const Message &message);
    void handleVaporReply(const Message &message);
    void cancelReply();

    // The notice at the bottom of the window (4 s).
    void zeigeHinweis(const QString &text);
    [[nodiscard]] static QString helpText();

    [[nodiscard]] const std::optional<Message> &replyTo() const { return _replyTo; }
    [[nodiscard]] bool vaporMode() const { return _vaporMode; }
    [[nodiscard]] const std::optional<VaporTimer> &vaporTimer() const { return _vaporTimer; }
    [[nodiscard]] ui::ChatComposer *composer() const { return _composer; }
    [[nodiscard]] ui::ChatComposerController &composerController() { return _composerController; }
    [[nodiscard]] QList<MessageRow *> rows() const;
    [[nodiscard]] QLabel *peerNameLabel() const { return _name; }
    [[nodiscard]] QLabel *statusLabel() const { return _status; }
    [[nodiscard]] QLabel *emptyLabel() const { return _empty; }
    [[nodiscard]] QToolButton *videoCallButton() const { return _videoCall; }
    [[nodiscard]] QToolButton *callButton() const { return _call; }
    [[nodiscard]] const QString &lastNotice() const { return _lastNotice; }

    // The delayed draft save after the last keystroke (2 s).
    void setDraftSaveDelay(std::chrono::milliseconds d) { _draftTimer.setInterval(d); }

signals:
    // A notice was shown (tests and the main window's notice bar).
    void noticeShown(const QString &text);
    // A call was asked for; the calls are not wired in this build.
    void callRequested(const QString &peerJid, bool isVideo, const QString &subject);

private:
    void fuehreBefehlAus(const ui::ChatCommand &command);
    void sucheUeberGeraete(const QString &text);
    QCoro::Task<void> runSearch(QString text);
    void startCall(bool isVideo, std::optional<QString> jid, QString betreff);
    void sichereEntwurf(const QString &peer);
    void holeEntwurf();
    void makeComposer();
    [[nodiscard]] ui::ChatComposer::Params composerParams();
    void rebuild();
    void rebuildHeader();
    void rebuildTimeline();
    [[nodiscard]] QString peerName() const;

    AppServices _services;
    QString _peerJid;
    std::function<void()> _onBack;

    std::optional<Message> _replyTo;
    bool _vaporMode = false;
    std::optional<VaporTimer> _vaporTimer;
    ui::ChatComposerController _composerController;
    QTimer _draftTimer;
    QString _lastNotice;
    int _lastRowCount = 0;

    QLabel *_avatar = nullptr;
    QLabel *_name = nullptr;
    QLabel *_status = nullptr;
    QToolButton *_videoCall = nullptr;
    QToolButton *_call = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_timeline = nullptr;
    QVBoxLayout *_timelineLayout = nullptr;
    QLabel *_empty = nullptr;
    QVBoxLayout *_composerSlot = nullptr;
    QPointer<ui::ChatComposer> _composer;
};

} // namespace korvelin
