#pragma once
// The chat panel's header: the way back, the peer (avatar with its online dot, name, trust
// emoji, availability, status) and the buttons for the calls, the search, the contact info and
// the menu. What it shows comes from the panel (showPeer); what its buttons do, too (Actions).

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace korvelin {

class ChatHeader : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onBack;
        std::function<void(bool isVideo)> onCall;
        // The peer area, "Suche" and "Menü".
        std::function<void()> onProfile;
        std::function<void()> onContactInfo;
    };
    struct Peer {
        QString name;
        bool online = false;
        bool typing = false;
        QString trust;
        QString availability;
    };

    explicit ChatHeader(Actions actions, QWidget *parent = nullptr);

    void showPeer(const Peer &peer);

    // The button of this tool tip ("Zurück", "Video-Anruf", "Anrufen", "Suche",
    // "Kontaktinfo & Medien", "Menü").
    [[nodiscard]] QToolButton *button(const QString &toolTip) const;
    [[nodiscard]] QWidget *peerArea() const { return _peerArea; }
    [[nodiscard]] QLabel *nameLabel() const { return _name; }
    [[nodiscard]] QLabel *statusLabel() const { return _status; }
    [[nodiscard]] QLabel *trustLabel() const { return _trust; }
    [[nodiscard]] QLabel *availabilityLabel() const { return _availability; }

private:
    Actions _actions;
    QWidget *_peerArea = nullptr;
    QWidget *_avatarSlot = nullptr;
    QString _avatarKey;
    QLabel *_name = nullptr;
    QLabel *_trust = nullptr;
    QLabel *_availability = nullptr;
    QLabel *_status = nullptr;
    QList<QToolButton *> _buttons;
};

} // namespace korvelin
