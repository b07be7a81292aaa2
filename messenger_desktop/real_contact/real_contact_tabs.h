#pragma once
// The three tabs of the real-contact page and the small rules behind what they show.
//
// Each tab lives only while it is on screen: the page makes it afresh whenever it is chosen and
// removes it when another one is, so its state (a pending refresh, the typed code, a shake
// result) goes with it. The service is the root's and outlives the tabs; an answer that comes
// after its tab went touches nothing.

#include "common/icons.h"
#include "services/real_contact_service_base.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace korvelin {

class RealContactService;

// ---- what the tabs show, as rules ---------------------------------------------------------------

// The sign beside a contact by how the meeting was confirmed: "📷" for "qr", "🤝" for "shake",
// "✓" for anything else.
[[nodiscard]] QString methodSign(const QString &verificationMethod);
// The number followed by " reale Kontakte", one contact included.
[[nodiscard]] QString contactCountLine(int count);
// "Kontakt mit NAME bestätigt!", with "unbekannt" for an empty name.
[[nodiscard]] QString confirmedMessage(const QString &partner);

// The lines of one contact's tile.
struct ContactTileLines {
    QString name;
    QString sign;
    QString date;
    std::optional<QString> location;
    std::optional<QString> duration; // "N Min."
    friend bool operator==(const ContactTileLines &, const ContactTileLines &) = default;
};
[[nodiscard]] ContactTileLines tileLinesFor(const RealContact &contact);

// The timers of the tabs; tests shorten them.
struct RealContactTimings {
    // A shown code is replaced after this long while codes keep coming.
    std::chrono::milliseconds codeRefresh{270000};
    // One second of the shake countdown.
    std::chrono::milliseconds countdownStep{1000};
    // How long a confirmed shake's box pulses.
    std::chrono::milliseconds pulse{2000};
};

// ---- "QR-Code" ----------------------------------------------------------------------------------

// The pairing code from the service as QR code and text, renewed while the tab stays, and the
// field for the partner's code.
class PairingCodeTab : public QWidget {
    Q_OBJECT
public:
    PairingCodeTab(RealContactService &service, const RealContactTimings &timings, QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<QString> &pairingCode() const { return _pairingCode; }
    [[nodiscard]] bool isLoading() const { return _isLoading; }
    [[nodiscard]] const std::optional<QString> &error() const { return _error; }
    [[nodiscard]] bool refreshPending() const { return _refreshTimer.isActive(); }
    [[nodiscard]] QLineEdit *codeField() const { return _field; }

    // Asks for a fresh code (on creation, "Neuen Code" and each refresh).
    QCoro::Task<void> generateCode();
    // Pairs with the typed code, trimmed and in capitals; a blank text does nothing.
    QCoro::Task<void> pairWithCode(QString text);

private:
    void showState();

    RealContactService &_service;
    std::optional<QString> _pairingCode;
    bool _isLoading = false;
    std::optional<QString> _error;
    QTimer _refreshTimer;

    QWidget *_errorBox = nullptr;
    QLabel *_errorText = nullptr;
    QWidget *_loadingRow = nullptr;
    QVBoxLayout *_codeArea = nullptr;
    QPointer<QWidget> _codeShown;
    QPushButton *_refreshButton = nullptr;
    QLineEdit *_field = nullptr;
};

// ---- "Schütteln" --------------------------------------------------------------------------------

// A framed box that can be drawn smaller or larger than its own size around its centre (the tap
// tile and the shake result): an icon over a text, both in one colour.
class PulseBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(qreal scale READ scale)
public:
    struct Look {
        ui::IconKind icon;
        QString text;
        QColor color;
        QColor ground;
        int frameWidth = 1;
        QSize size; // the box at scale 1
    };
    explicit PulseBox(Look look, QWidget *parent = nullptr);

    [[nodiscard]] const QString &text() const { return _look.text; }
    [[nodiscard]] qreal scale() const { return _scale; }
    void setScale(qreal scale);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Look _look;
    qreal _scale = 1;
};

// Both users tap at the same moment after a countdown; the service matches the two attempts.
class ShakeTab : public QWidget {
    Q_OBJECT
public:
    enum class Phase { idle, countingDown, connecting, result };

    ShakeTab(RealContactService &service, const RealContactTimings &timings, QWidget *parent = nullptr);

    [[nodiscard]] Phase phase() const;
    [[nodiscard]] int countdown() const { return _countdown; }
    [[nodiscard]] const std::optional<QString> &resultMessage() const { return _resultMessage; }
    [[nodiscard]] bool matched() const { return _matched; }
    // The scale of the tile and of a confirmed result (0.8 at rest, 1.2 after the pulse).
    [[nodiscard]] qreal shakeScale() const;
    [[nodiscard]] bool pulsing() const { return _pulsing; }

    // From the tile or "Gemeinsam schütteln": the countdown, then one attempt.
    QCoro::Task<void> startShakeConnect();

private:
    void showState();
    void startPulse();

    RealContactService &_service;
    RealContactTimings _timings;
    bool _isCountingDown = false;
    int _countdown = 0;
    bool _isConnecting = false;
    std::optional<QString> _resultMessage;
    bool _matched = false;
    // 300 ms from 0 to 1 along an elastic curve; the scale follows it from 0.8 to 1.2.
    QVariantAnimation _shakeController;
    qreal _progress = 0;
    bool _pulsing = false;

    QVBoxLayout *_blockHost = nullptr;
    QPointer<QWidget> _block;
    QPointer<PulseBox> _scaled;
    QPushButton *_again = nullptr;
};

// ---- "Meine Kontakte" ---------------------------------------------------------------------------

// The confirmed contacts as the service holds them, rebuilt at each of its notifications.
class ContactsListTab : public QWidget {
    Q_OBJECT
public:
    enum class Look { loading, list, empty };

    explicit ContactsListTab(RealContactService &service, QWidget *parent = nullptr);
    [[nodiscard]] Look look() const { return _look; }

private:
    void rebuild();

    RealContactService &_service;
    Look _look = Look::empty;
    std::optional<QList<RealContact>> _shown; // what the body shows, to skip rebuilding the same
    QVBoxLayout *_host = nullptr;
    QPointer<QWidget> _body;
};

// One contact: avatar, name with the method sign, the date (and place), the duration.
class ContactTile : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString username READ username)
    Q_PROPERTY(QString sign READ sign)
public:
    explicit ContactTile(const RealContact &contact, QWidget *parent = nullptr);
    [[nodiscard]] QString username() const { return _lines.name; }
    [[nodiscard]] QString sign() const { return _lines.sign; }
    [[nodiscard]] const ContactTileLines &lines() const { return _lines; }

private:
    ContactTileLines _lines;
};

} // namespace korvelin
