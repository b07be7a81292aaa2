/*
 * Builds the profile page and its dialogs out of a few members: the display name, the status, the
 * photo path and the session's user name. redraw() makes the whole body below the title bar anew
 * from them, so a change is written to the member first and then followed by redraw(). The dialogs
 * stay outside that body and write back only when the user saves. A photo comes through the picker
 * in a coroutine, which checks that the page still exists before it goes on.
 */
#include "profile/profile_screen.h"

#include "common/avatar_tile.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "page_parts/picker_dialogs.h"
#include "page_parts/setting_row.h"
#include "page_parts/terminal_card.h"
#include "profile/camera_delegate.h"
#include "profile/local_picture_loader.h"
#include "services/session_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppColors::css(AppColors::lineGrey)));
    return line;
}

SettingRow *row(const QString &objectName, const QString &title, const QString &subtitle = {},
                const QColor &subtitleColor = AppColors::textGrey)
{
    auto *r = new SettingRow({title, subtitle, AppColors::accentOrange, subtitleColor});
    r->setObjectName(objectName);
    return r;
}

// The rows of a card, with thin lines between them.
QWidget *rows(const QList<QWidget *> &items)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(0);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A line goes before each row but the first: three rows get two lines, a single row none.
        if (i > 0)
            layout->addWidget(divider());
        layout->addWidget(items[i]);
    }
    return column;
}

// A field of a dialog under its small grey label.
QWidget *labelled(const QString &label, QWidget *field)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(plainLabel(label, AppTheme::textStyle(12), AppColors::textGrey));
    column->addWidget(field);
    return box;
}

GlassDialog *dialogOver(QWidget *page, const QString &title, QWidget *content, const QList<QWidget *> &actions,
                        const QString &objectName)
{
    makeNonDefault(actions);
    auto *dialog = new GlassDialog(title, content, actions, AppColors::accentOrange, std::nullopt, page);
    dialog->setObjectName(objectName);
    // The dialog deletes itself once it is accepted, rejected or closed, and its fields with it.
    // Callers therefore open it without keeping it on the stack, and must read the fields before
    // they end it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

QPushButton *named(QPushButton *button, const QString &objectName)
{
    button->setObjectName(objectName);
    return button;
}

// The texts of an information dialog, one below the other.
QWidget *textColumn(const QList<QLabel *> &lines)
{
    auto *content = new QWidget;
    content->setMaximumWidth(460);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (QLabel *line : lines) {
        // The column is at most 460 pixels wide, so a longer text has to wrap to stay readable.
        line->setWordWrap(true);
        column->addWidget(line);
    }
    return content;
}

QLabel *text(const QString &line, const QColor &color = AppColors::accentOrange,
             QFont::Weight weight = QFont::Normal)
{
    return plainLabel(line, AppTheme::textStyle(14, weight), color);
}

} // namespace

ProfileScreen::ProfileScreen(SessionService *session, ImagePicker &picker, HostCameraService *host, QWidget *parent)
    : QWidget(parent), _session(session), _picker(picker), _host(host), _pictures(std::make_unique<LocalPictureLoader>())
{
    setObjectName(QStringLiteral("ProfileScreen"));
    setPageGround(this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // A page of the main shell: a title, and no way back.
    QWidget *bar = pageTitleBar(QStringLiteral("Profil"), QStringLiteral("ProfileBack"), {});
    if (auto *back = bar->findChild<QToolButton *>(QStringLiteral("ProfileBack")))
        back->hide();
    page->addWidget(bar);
    // The body gets a layout of its own with all the spare height, so redraw() can exchange it and
    // leave the title bar alone.
    _bodyHost = new QVBoxLayout;
    _bodyHost->setContentsMargins(0, 0, 0, 0);
    page->addLayout(_bodyHost, 1);
    // The page also works without a session; it then shows an empty user name and is redrawn only
    // by its own edits.
    if (_session)
        connect(_session, &SessionService::currentUser, this, &ProfileScreen::redraw);
    redraw();
}

ProfileScreen::~ProfileScreen() = default;

// Nothing is updated in place. The header and both cards are built from the members as they are
// now, and the finished body takes the place of the one shown. A pointer to a row or label taken
// before the call belongs to the earlier body.
void ProfileScreen::redraw()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(buildHeaderCard());
    column->addSpacing(12);
    column->addWidget(sectionTitle(QStringLiteral("ACCOUNT")));
    column->addWidget(buildAccountCard());
    column->addSpacing(12);
    column->addWidget(sectionTitle(QStringLiteral("SICHERHEIT")));
    column->addWidget(buildSecurityCard());
    column->addStretch(1);
    swapShown(_bodyHost, _body, scrollingColumn(content));
}

QWidget *ProfileScreen::avatar(qreal size, const QColor &ground, const QColor &iconColor, const QString &name)
{
    AvatarTile::Params look{.size = size, .backgroundColor = ground, .foregroundColor = iconColor};
    if (_photoPath.isEmpty())
        look.icon = IconKind::person;
    else
        look.imageUrl = QUrl::fromLocalFile(_photoPath).toString();
    // The tile gets only a pointer to the loader; the page keeps the ownership.
    auto *tile = new AvatarTile(look, _pictures.get());
    tile->setObjectName(name);
    tile->setProperty("photoPath", _photoPath);
    return tile;
}

QWidget *ProfileScreen::buildHeaderCard()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addWidget(avatar(100, AppColors::accentOrange, Qt::white, QStringLiteral("ProfileAvatar")), 0,
                      Qt::AlignHCenter);
    column->addSpacing(8);
    QLabel *name = plainLabel(_displayName, AppTheme::textStyle(24, QFont::Bold), AppColors::accentOrange);
    name->setObjectName(QStringLiteral("ProfileDisplayName"));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    column->addWidget(name);
    // Without a session, or when the session has no user name, the label stays but is empty.
    const QString user = _session ? _session->currentUsername().value_or(QString()) : QString();
    QLabel *username = plainLabel(user, AppTheme::textStyle(14), AppColors::textGrey);
    username->setObjectName(QStringLiteral("ProfileUsername"));
    username->setAlignment(Qt::AlignCenter);
    column->addWidget(username);
    return buildTerminalCard(content);
}

QWidget *ProfileScreen::buildAccountCard()
{
    SettingRow *edit = row(QStringLiteral("ProfileEditRow"), QStringLiteral("Profil bearbeiten"));
    edit->setLeading(iconLabel(IconKind::edit, AppColors::accentOrange, 22));
    connect(edit, &QAbstractButton::clicked, this, &ProfileScreen::_showEditProfileDialog);
    SettingRow *photo = row(QStringLiteral("ProfilePhotoRow"), QStringLiteral("Profilbild"));
    photo->setLeading(iconLabel(IconKind::photo, AppColors::accentOrange, 22));
    connect(photo, &QAbstractButton::clicked, this, &ProfileScreen::_showChangePhotoDialog);
    // The status doubles as the subtitle of this row, so the row is out of date until redraw() has
    // run after a change.
    SettingRow *about = row(QStringLiteral("ProfileAboutRow"), QStringLiteral("Über mich"), _status);
    about->setLeading(iconLabel(IconKind::infoOutline, AppColors::accentOrange, 22));
    connect(about, &QAbstractButton::clicked, this, &ProfileScreen::_showAboutDialog);
    return buildTerminalCard(rows({edit, photo, about}));
}

QWidget *ProfileScreen::buildSecurityCard()
{
    SettingRow *encryption =
        row(QStringLiteral("ProfileEncryptionRow"), QStringLiteral("Verschlüsselung"),
            QStringLiteral("Ende-zu-Ende verschlüsselt (Signal Protokoll)"), AppColors::onlineGreen);
    encryption->setLeading(iconLabel(IconKind::lock, AppColors::accentOrange, 22));
    encryption->setTrailing(iconLabel(IconKind::check, AppColors::onlineGreen, 22));
    // No click is connected here, so the plain arrow cursor tells that this row, unlike the
    // others, opens nothing.
    encryption->setCursor(Qt::ArrowCursor);
    SettingRow *privacy = row(QStringLiteral("ProfilePrivacyRow"), QStringLiteral("Datenschutz"));
    privacy->setLeading(iconLabel(IconKind::shieldOutline, AppColors::accentOrange, 22));
    connect(privacy, &QAbstractButton::clicked, this, &ProfileScreen::_showPrivacyDialog);
    SettingRow *security = row(QStringLiteral("ProfileSecurityRow"), QStringLiteral("Sicherheit"));
    security->setLeading(iconLabel(IconKind::shield, AppColors::accentOrange, 22));
    connect(security, &QAbstractButton::clicked, this, &ProfileScreen::_showSecurityDialog);
    return buildTerminalCard(rows({encryption, privacy, security}));
}

// Attached to the page, not to a dialog, so it does not depend on a dialog that is just closing.
void ProfileScreen::notice(const QString &text)
{
    NoticeBar::show(this, text, AppColors::accentOrange);
}

void ProfileScreen::_showEditProfileDialog()
{
    QLineEdit *name = formField(QString(), QStringLiteral("ProfileNameField"));
    name->setText(_displayName);
    QPlainTextEdit *status = formTextArea(QString(), QStringLiteral("ProfileStatusField"), 2);
    status->setPlainText(_status);
    auto *content = new QWidget;
    content->setMinimumWidth(400);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(labelled(QStringLiteral("Anzeigename"), name));
    column->addWidget(labelled(QStringLiteral("Status"), status));
    QPushButton *cancel = named(GlassDialog::cancelButton(QStringLiteral("Abbrechen")), QStringLiteral("ProfileEditCancel"));
    QPushButton *save = primaryButton(QStringLiteral("Speichern"), QStringLiteral("ProfileEditSave"));
    GlassDialog *dialog =
        dialogOver(this, QStringLiteral("Profil bearbeiten"), content, {cancel, save}, QStringLiteral("ProfileEditDialog"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The dialog is the context of this connection, so it ends with the dialog and the captured
    // fields are alive whenever it runs. Both members are taken over before the one redraw(),
    // which then shows the name and the status together.
    connect(save, &QPushButton::clicked, dialog, [this, dialog, name, status] {
        // An emptied field keeps the old value; any other text replaces it as typed.
        if (!name->text().isEmpty())
            _displayName = name->text();
        if (!status->toPlainText().isEmpty())
            _status = status->toPlainText();
        redraw();
        // Comes after the fields were read, since accepting lets the dialog delete itself.
        dialog->accept();
        notice(QStringLiteral("Profil aktualisiert"));
    });
    // open() returns at once and the rest happens in the connections above; that is why the lambda
    // captures the pointers by value and not by reference.
    dialog->open();
    name->setFocus();
}

// Edits the status alone. It is also the way to clear it, because the edit dialog treats an empty
// field as unchanged.
void ProfileScreen::_showAboutDialog()
{
    QPlainTextEdit *status = formTextArea(QString(), QStringLiteral("ProfileAboutField"), 3);
    status->setPlainText(_status);
    QWidget *content = labelled(QStringLiteral("Status"), status);
    content->setMinimumWidth(400);
    QPushButton *cancel =
        named(GlassDialog::cancelButton(QStringLiteral("Abbrechen")), QStringLiteral("ProfileStatusCancel"));
    QPushButton *save = primaryButton(QStringLiteral("Speichern"), QStringLiteral("ProfileStatusSave"));
    GlassDialog *dialog = dialogOver(this, QStringLiteral("Status bearbeiten"), content, {cancel, save},
                                     QStringLiteral("ProfileStatusDialog"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, [this, dialog, status] {
        // The text as typed, also an empty one.
        _status = status->toPlainText();
        redraw();
        dialog->accept();
        notice(QStringLiteral("Status aktualisiert"));
    });
    dialog->open();
    status->setFocus();
}

// Puts this page's camera delegate into the picker, once per page and not before the photo dialog
// is first opened. The flag is set before the desktop test, so a picker of another kind is asked
// only once as well. The delegate holds `_host` as a plain pointer and may outlast the page, so
// the host has to outlast the delegate.
void ProfileScreen::_initializeCameraDelegate()
{
    if (_cameraDelegateInstalled)
        return;
    _cameraDelegateInstalled = true;
    // Global to the facility: it stays after the page went, and a later page puts its own in.
    if (_picker.isDesktopImplementation())
        _picker.setCameraDelegate(std::make_shared<MacOSCameraDelegate>(_host));
}

void ProfileScreen::_showChangePhotoDialog()
{
    // Has to come first: the selfie button below needs the delegate in place.
    _initializeCameraDelegate();
    auto *content = new QWidget;
    content->setMinimumWidth(320);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The preview shows the photo as it was when the dialog opened; a new one appears in the
    // header card.
    column->addWidget(
        avatar(100, AppColors::deepBlack, AppColors::accentOrange, QStringLiteral("ProfilePhotoPreview")), 0,
        Qt::AlignHCenter);
    column->addSpacing(4);
    QPushButton *upload = wideButton(QStringLiteral("Foto hochladen"), QStringLiteral("ProfileUploadPhoto"));
    upload->setIcon(makeIcon(IconKind::photo, Qt::black, 20));
    QPushButton *selfie = wideButton(QStringLiteral("Selfie aufnehmen"), QStringLiteral("ProfileTakeSelfie"));
    selfie->setIcon(makeIcon(IconKind::camera, Qt::black, 20));
    column->addWidget(upload);
    column->addWidget(selfie);
    QPushButton *close = named(GlassDialog::cancelButton(QStringLiteral("Schließen")), QStringLiteral("ProfilePhotoClose"));
    GlassDialog *dialog =
        dialogOver(this, QStringLiteral("Avatar ändern"), content, {close}, QStringLiteral("ProfilePhotoDialog"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // The click handler cannot wait, so the coroutine runs on by itself and pickImage() has to
    // deal with its own failures. The dialog stays open meanwhile; pickImage() closes it only
    // after a photo was picked.
    connect(upload, &QPushButton::clicked, this, [this] { startDetached(pickImage(ImageSource::gallery)); });
    connect(selfie, &QPushButton::clicked, this, [this] { startDetached(pickImage(ImageSource::camera)); });
    // pickImage() places the chooser over this dialog and closes it after a success.
    _photoDialog = dialog;
    dialog->open();
}

QCoro::Task<void> ProfileScreen::pickImage(ImageSource source)
{
    // The user may leave the page while the chooser or camera is at work. After the co_await,
    // members are out of reach until this guard is tested.
    QPointer<ProfileScreen> self(this);
    std::optional<QString> picked;
    QString failure;
    try {
        // The page always prefers the front camera. The chooser stands over the photo dialog.
        QWidget *over = _photoDialog ? static_cast<QWidget *>(_photoDialog.data()) : this;
        picked = co_await _picker.pickImage(source, CameraDevice::front, over);
    } catch (const std::exception &e) {
        // Only noted here. The notice belongs to the page, so it has to wait until the guard has
        // shown that the page still exists.
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        notice(QStringLiteral("Error: ") + failure);
        co_return;
    }
    // No path is the quiet outcome: the old photo stays, the dialog stays open and no notice
    // appears.
    if (!picked)
        co_return;
    // Only the path is kept, not the picture: redraw() makes a new avatar tile, which gets the
    // file's address.
    _photoPath = *picked;
    redraw();
    // The dialog may have been closed during the wait, so it is looked up again here.
    if (_photoDialog)
        _photoDialog->close();
}

// Fixed text: no setting is read or changed, so these statements do not follow the program by
// themselves and have to be kept in step by hand.
void ProfileScreen::_showPrivacyDialog()
{
    QWidget *content = textColumn({
        text(QStringLiteral("Deine Nachrichten sind durch Ende-zu-Ende-Verschlüsselung geschützt.")),
        text(QStringLiteral("Datenschutzfunktionen:"), AppColors::accentOrange, QFont::Bold),
        text(QStringLiteral("• Ende-zu-Ende verschlüsseltes Messaging")),
        text(QStringLiteral("• Keine Nachrichtenspeicherung auf Servern")),
        text(QStringLiteral("• Deine Kontakte werden lokal gespeichert")),
        text(QStringLiteral("• Tippindikatoren können deaktiviert werden")),
    });
    QPushButton *close = named(GlassDialog::cancelButton(QStringLiteral("Schließen")), QStringLiteral("ProfilePrivacyClose"));
    GlassDialog *dialog =
        dialogOver(this, QStringLiteral("Datenschutz"), content, {close}, QStringLiteral("ProfilePrivacyDialog"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->open();
}

// Built like the privacy dialog: textColumn() arranges the lines, the close button rejects, and
// the dialog cleans itself up. Here too the text is fixed and nothing about the session is
// queried.
void ProfileScreen::_showSecurityDialog()
{
    QWidget *content = textColumn({
        text(QStringLiteral("Deine Sicherheit ist unsere Priorität."), AppColors::onlineGreen, QFont::Bold),
        text(QStringLiteral("Sicherheitsfunktionen:"), AppColors::accentOrange, QFont::Bold),
        text(QStringLiteral("• Signal Protokoll Verschlüsselung")),
        text(QStringLiteral("• Perfekte Vorwärtsgeheimhaltung")),
        text(QStringLiteral("• Sitzungsschlüsselrotation")),
        text(QStringLiteral("• Lokale Schlüsselspeicherung")),
        text(QStringLiteral(
            "Alle deine Nachrichten werden mit dem Signal Protokoll verschlüsselt, sodass nur du und "
            "dein Empfänger sie lesen können.")),
    });
    QPushButton *close =
        named(GlassDialog::cancelButton(QStringLiteral("Schließen")), QStringLiteral("ProfileSecurityClose"));
    GlassDialog *dialog =
        dialogOver(this, QStringLiteral("Sicherheit"), content, {close}, QStringLiteral("ProfileSecurityDialog"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->open();
}

} // namespace korvelin
