#pragma once
// The page of "/profile", a page of the main shell: a local profile card with a display name, a
// status line and a photo, their dialogs, and information on privacy and security. The page is
// local: it neither reads nor writes the profile service, and nothing is stored; its three values
// start afresh with each new page. The only shared value it shows is the signed-in user name.
//
// The photo comes from the platform's image picker, from the file chooser or, through the
// camera delegate the page installs on first opening the photo dialog, from the host camera.
//
// GUI thread. The session service, the picker and the host camera are not owned and outlive the
// page; dialogs are the page's children and go with it, and a pick that ends after the page went
// touches nothing of it.

#include "services/platform/image_picker.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class QDialog;
class QVBoxLayout;

namespace korvelin {

class HostCameraService;
class LocalPictureLoader;
class SessionService;

class ProfileScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(QString status READ status)
    Q_PROPERTY(QString photoPath READ photoPath)
public:
    // `session` may be none (no user name shown); `host` none: the host has no camera service.
    ProfileScreen(SessionService *session, ImagePicker &picker, HostCameraService *host, QWidget *parent = nullptr);
    ~ProfileScreen() override;

    [[nodiscard]] const QString &displayName() const { return _displayName; }
    [[nodiscard]] const QString &status() const { return _status; }
    [[nodiscard]] const QString &photoPath() const { return _photoPath; }

private:
    void redraw();
    [[nodiscard]] QWidget *buildHeaderCard();
    [[nodiscard]] QWidget *buildAccountCard();
    [[nodiscard]] QWidget *buildSecurityCard();
    [[nodiscard]] QWidget *avatar(qreal size, const QColor &ground, const QColor &iconColor, const QString &name);
    void _showEditProfileDialog();
    void _showAboutDialog();
    void _showChangePhotoDialog();
    void _showPrivacyDialog();
    void _showSecurityDialog();
    void _initializeCameraDelegate();
    QCoro::Task<void> pickImage(ImageSource source);
    void notice(const QString &text);

    SessionService *_session;
    ImagePicker &_picker;
    HostCameraService *_host;
    std::unique_ptr<LocalPictureLoader> _pictures;
    QString _displayName = QStringLiteral("Benutzername");
    QString _status = QStringLiteral("Hey, ich nutze KorvelinShell!");
    QString _photoPath;
    bool _cameraDelegateInstalled = false;
    QPointer<QDialog> _photoDialog;
    QVBoxLayout *_bodyHost = nullptr;
    QPointer<QWidget> _body;
};

} // namespace korvelin
