#pragma once
// The message input of the chat view: the text field with the vapor toggle, the attachment button
// and the send-or-record button; above it the reply bar and, in vapor mode, the VaporBar; while a
// voice message is recorded, the recording bar in place of the input row.
//
// The composer keeps view state only. What it produces leaves through the chat panel's callbacks;
// the one service it drives is the voice recorder (not owned; it must outlive the composer or be
// guarded by the caller). The chat panel reads and restores the text through a
// ChatComposerController, which follows the latest composer that attached to it. GUI thread only.

#ifndef Q_MOC_RUN
#include "chat/chat_recorder.h"
#include "model/message.h"
#include "model/vapor_timer.h"
#endif

#include <QByteArray>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QTimer;
class QScrollArea;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace korvelin::ui {

class ChatComposer;
class ReplyPreview;

class ChatComposerController {
public:
    ChatComposerController() = default;
    // A composer that outlives its controller (a controller member of the composer's parent
    // widget dies before the child widgets do) forgets it instead of touching it later.
    ~ChatComposerController();
    ChatComposerController(const ChatComposerController &) = delete;
    ChatComposerController &operator=(const ChatComposerController &) = delete;

    // The attached composer's field, untrimmed; "" when none is attached.
    [[nodiscard]] QString text() const;
    // Restores a draft: only into a blank field and only with a non-empty text; caret at the end.
    // Not an edit by the user, so the composer's onChanged is not called.
    void setTextIfEmpty(const QString &text);
    [[nodiscard]] ChatComposer *composer() const { return _composer; }

private:
    friend class ChatComposer;
    QPointer<ChatComposer> _composer;
};

class VaporBar : public QWidget {
    Q_OBJECT
public:
    VaporBar(std::optional<VaporTimer> selected, std::function<void(VaporTimer)> onSelected,
             std::function<void()> onClose, QWidget *parent = nullptr);
    // One chip per timer, in the enumeration's order.
    [[nodiscard]] QList<QPushButton *> chips() const { return _chips; }
    [[nodiscard]] QToolButton *closeButton() const { return _close; }
    [[nodiscard]] QScrollArea *chipRow() const { return _scroll; }

protected:
    // The row scrolls where the bar is narrower than its chips (a window of the smallest width):
    // the selected chip stays whole in view.
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QPushButton *> _chips;
    QToolButton *_close;
    QScrollArea *_scroll = nullptr;
    QPushButton *_selected = nullptr;
};

// The modal sheet of the attachment button: "Bild", "Video", "Datei", "Sprachnachricht". Each
// entry closes the sheet before its action runs.
class AttachmentSheet : public QDialog {
    Q_OBJECT
public:
    struct Entry {
        QString text;
        std::function<void()> action;
    };
    AttachmentSheet(QList<Entry> entries, QWidget *parent);
    [[nodiscard]] QList<QPushButton *> entries() const { return _buttons; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QList<QPushButton *> _buttons;
};

class ChatComposer : public QWidget {
    Q_OBJECT
public:
    struct Params {
        std::optional<QString> replyToId;
        std::optional<Message> replyTo;
        QString peerJid;
        std::function<void(const QString &)> onSendText;
        std::function<void()> onPickImage;
        std::function<void()> onPickVideo;
        std::function<void()> onPickFile;
        std::function<void(const QByteArray &audioBytes, int durationSeconds)> onSendVoice;
        std::function<void(bool on, std::optional<VaporTimer> timer)> onVaporModeChanged;
        std::function<void()> onCancelReply;
        std::function<void()> onChanged;
        ChatRecorder *recordingService = nullptr;
        bool enterSends = false;
        ChatComposerController *controller = nullptr;
    };

    explicit ChatComposer(Params params, QWidget *parent = nullptr);
    ~ChatComposer() override;

    // A rebuild of the chat panel. The field, vapor mode and a recording in progress are kept.
    void setParams(Params params);
    void requestInputFocus();

    // The recording bar's refresh period; tests shorten it.
    std::chrono::milliseconds tickInterval{1000};

    // ---- For the chat panel's tests and the kit's own ----------------------------------------
    [[nodiscard]] QPlainTextEdit *field() const { return _field; }
    [[nodiscard]] QToolButton *vaporToggle() const { return _vaporToggle; }
    [[nodiscard]] QToolButton *attachButton() const { return _attach; }
    [[nodiscard]] QToolButton *sendButton() const { return _send; }
    [[nodiscard]] VaporBar *vaporBar() const { return _vaporBar; }
    [[nodiscard]] ReplyPreview *replyBar() const { return _replyPreview; }
    [[nodiscard]] QToolButton *plainReplyCancel() const { return _plainReplyCancel; }
    [[nodiscard]] AttachmentSheet *attachmentSheet() const { return _sheet; }
    [[nodiscard]] QWidget *recordingBar() const { return _recordingBar; }
    [[nodiscard]] QLabel *recordingText() const { return _recordingText; }
    [[nodiscard]] QToolButton *recordingCancel() const { return _recCancel; }
    [[nodiscard]] QToolButton *recordingStop() const { return _recStop; }
    [[nodiscard]] bool isRecording() const { return _recording; }
    [[nodiscard]] bool isBusy() const { return _busy; }
    [[nodiscard]] bool vaporMode() const { return _vaporMode; }
    [[nodiscard]] std::optional<VaporTimer> vaporTimer() const { return _vaporTimer; }
    [[nodiscard]] std::chrono::milliseconds elapsed() const { return _elapsed; }

    // "MM:SS": whole minutes with at least two digits, seconds with two.
    [[nodiscard]] static QString formatElapsed(std::chrono::milliseconds elapsed);

    void send();
    void startRecording();
    void stopRecording();
    void cancelRecording();
    void openAttachmentSheet();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ChatComposerController;

    void attachTo(ChatComposerController *controller);
    void detachFrom(ChatComposerController *controller);
    void connectRecorder();
    void rebuildTop();
    void refresh();
    void refreshRecordingBar();
    void setFieldText(const QString &text);
    [[nodiscard]] bool canSend() const;
    void enterVapor();
    void selectVapor(VaporTimer timer);
    void leaveVapor();
    void onRecorderState(bool recording);

    QCoro::Task<> runStart();
    QCoro::Task<> runStop();
    QCoro::Task<> runCancel();
    // The end of a stop or cancel once the recorder has answered: the bar closes, and a failure
    // shows `failureNotice`.
    void finishRecording(bool failed, const QString &failureNotice);

    Params _params;
    QPointer<ChatRecorder> _recorder;
    QMetaObject::Connection _recorderConnection;

    QVBoxLayout *_top;
    ReplyPreview *_replyPreview = nullptr;
    QWidget *_plainReply = nullptr;
    QToolButton *_plainReplyCancel = nullptr;
    VaporBar *_vaporBar = nullptr;
    QWidget *_inputRow;
    QToolButton *_vaporToggle;
    QToolButton *_attach;
    QPlainTextEdit *_field;
    QToolButton *_send;
    QWidget *_recordingBar;
    QLabel *_recordingText;
    QToolButton *_recCancel;
    QToolButton *_recStop;
    QTimer *_ticker;
    QPointer<AttachmentSheet> _sheet;

    bool _settingText = false;
    bool _recording = false;
    bool _busy = false;
    bool _starting = false;
    bool _vaporMode = false;
    std::optional<VaporTimer> _vaporTimer;
    std::chrono::milliseconds _elapsed{0};
};

} // namespace korvelin::ui
