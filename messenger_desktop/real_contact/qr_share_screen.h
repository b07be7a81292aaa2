#pragma once
// The page of "/qr-share": the signed-in user's name as a QR code, and "Teilen", which hands
// "My username: " and the name to the system's share facility. Holds no state of its own and
// calls no service. GUI thread; the share facility is the root's and outlives the page.

#include <QString>
#include <QWidget>

#include <functional>

namespace korvelin {

class ShareSheet;

class QrShareScreen : public QWidget {
    Q_OBJECT
public:
    // username: given when the page is built (the empty text when nobody is signed in).
    QrShareScreen(QString username, ShareSheet &share, std::function<void()> onClose,
                  QWidget *parent = nullptr);

    [[nodiscard]] const QString &username() const { return _username; }
    // What "Teilen" hands on: "My username: " and the name.
    [[nodiscard]] QString shareText() const;
    void share();

private:
    QString _username;
    ShareSheet &_share;
    std::function<void()> _onClose;
};

} // namespace korvelin
