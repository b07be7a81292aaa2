#pragma once
// The dialog that forwards messages of the open conversation to another one: a filter field, the
// other conversations (the chosen one marked) and "WEITERLEITEN". The list is drawn again at every
// change notification of the engine, so conversations that appear while it is open are offered
// at once. The choice outlives a filter that hides its row. Forwarding hands each message to the
// engine in order without waiting (the engine queues what it cannot send yet), closes the dialog,
// runs `onDone` and shows "n weitergeleitet"; closing it otherwise changes nothing.
//
// The engine is the root's and outlives the dialog. GUI thread only.

#ifndef Q_MOC_RUN
#include "model/conversation.h"
#include "model/message.h"
#endif

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace korvelin {

class ChatEngine;

namespace ui {
class GlassDialog;
}

// The conversations offered: all but the one of `currentPeerJid`, in the map's order; with a
// query, only those whose display name contains it in any letter case (the JID is not searched).
[[nodiscard]] QList<Conversation> forwardCandidates(const QMap<QString, Conversation> &conversations,
                                                    const QString &currentPeerJid, const QString &query);

// The dialog's content: the field and the list. Its "WEITERLEITEN" button is the dialog's.
class ForwardPicker : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QList<Message> messages;
        QString currentPeerJid;
        ChatEngine *chat = nullptr;
        std::function<void()> onDone;
        // The notice at the bottom of the window.
        std::function<void(const QString &)> notice;
    };
    explicit ForwardPicker(Params params, QWidget *parent = nullptr);

    // The dialog's button that forwards; enabled only once a conversation is chosen.
    void setForwardButton(QPushButton *button);
    // Forwards to the chosen conversation (nothing without one); true when it did.
    bool forward();

    [[nodiscard]] const std::optional<QString> &targetJid() const { return _target; }
    [[nodiscard]] QLineEdit *searchField() const { return _field; }
    [[nodiscard]] QLabel *emptyLabel() const { return _empty; }
    // The rows shown, each named "ForwardTarget" with the properties "jid" and "selected".
    [[nodiscard]] QList<QWidget *> rows() const { return _rows; }

private:
    void redraw();
    void choose(const QString &jid);

    Params _params;
    std::optional<QString> _target;
    QString _query;
    QLineEdit *_field;
    QLabel *_empty;
    QStackedLayout *_stack = nullptr;
    QWidget *_listArea;
    QVBoxLayout *_list;
    QList<QWidget *> _rows;
    QPointer<QPushButton> _forwardButton;
};

// Opens the dialog modal over `context`'s window ("WEITERLEITEN", 360 px wide, the field
// focused) and returns at once. Named "ForwardDialog"; its buttons "ForwardCancel" and
// "ForwardConfirm".
ui::GlassDialog *showForwardDialog(QWidget *context, ForwardPicker::Params params);

} // namespace korvelin
