// The profile page offscreen: its local values and dialogs, the photo from the file chooser and
// from the camera delegate, with an image picker whose chooser answers what the case sets and a
// host camera service that answers, reports its own error, or is missing.

#include "korvelin_test.h"
#include "page_test_support.h"

#include "common/avatar_tile.h"
#include "common/notice_bar.h"
#include "page_parts/setting_row.h"
#include "profile/camera_delegate.h"
#include "profile/profile_screen.h"
#include "services/platform/host_camera.h"
#include "services/session_service.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace korvelin;
using korvelin::test::shown;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A chooser that answers at once with what the case set.
class FakeImagePicker final : public ImagePicker {
public:
    // None stands for a chooser the user cancelled.
    std::optional<QString> choice;
    // Lets a case wait until a click has reached the chooser when the page itself shows no change.
    int opened = 0;

protected:
    // Only the file chooser is replaced; the camera delegate is still kept by the base class, so
    // the selfie cases run through the page's real delegate.
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *) override
    {
        ++opened;
        co_return choice;
    }
};

class FakeHostCamera final : public HostCameraService {
public:
    // Can be exchanged between two clicks of one case. The default, an invalid QVariant, stands
    // for no photo taken, and a function that throws plays a host error, which leaves through the
    // awaited task.
    std::function<QVariant()> answer = [] { return QVariant(); };
    QList<std::pair<QString, QVariantMap>> calls;

    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) override
    {
        // Recorded before the answer is made, so a call whose answer throws is counted too; the
        // selfie case waits for that count.
        calls.append({method, arguments});
        co_return answer();
    }
};

// Writes a real, decodable picture, because the avatar has to load it. The file goes with `dir`,
// which must therefore outlive the page's use of the path.
QString pngIn(const QTemporaryDir &dir, const char *name, const QColor &colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(s(name));
    image.save(path, "PNG");
    return path;
}

// The page is a child of the window and is destroyed with it. The session, picker and host are
// only borrowed, so each case declares them before its ProfilePage.
struct ProfilePage {
    QWidget window;
    ProfileScreen *page;
    explicit ProfilePage(SessionService *session, ImagePicker &picker, HostCameraService *host)
    {
        window.resize(700, 900);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ProfileScreen(session, picker, host, &window);
        layout->addWidget(page);
        window.show();
        // Delivers the events Qt has queued, layout requests among them, before a case looks up or
        // clicks anything.
        QCoreApplication::sendPostedEvents();
    }
    [[nodiscard]] QString text(const char *name) const { return shown<QLabel>(page, name)->text(); }
    [[nodiscard]] QString about() const { return shown<SettingRow>(page, "ProfileAboutRow")->subtitle(); }
    // Serves rows and dialog buttons alike, as long as they are QAbstractButtons. QVERIFY2 returns
    // from this helper only: a missing button marks the case as failed, but the steps after the
    // click still run.
    void click(const char *name) const
    {
        QAbstractButton *button = shown<QAbstractButton>(page, name);
        QVERIFY2(button, name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // An empty string means that no notice is up, which cases use to check that a step stayed
    // silent.
    [[nodiscard]] QString notice() const
    {
        const ui::NoticeBar *bar = ui::NoticeBar::current(page);
        return bar ? bar->text() : QString();
    }
    [[nodiscard]] ui::AvatarTile *avatar() const { return shown<ui::AvatarTile>(page, "ProfileAvatar"); }
};

} // namespace

// Each case builds its own page, so no name, status or photo carries over from one to the next.
// Steps that finish through the event loop are awaited with the QTRY macros before the values are
// compared.
class ProfileScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each case. A minute keeps a notice up until the case reads it, which may be
    // after waiting for a dialog to close.
    void init() { ui::NoticeBar::displayTime = std::chrono::minutes(1); }

    void aFreshPageAndItsTexts()
    {
        SessionService session;
        FakeImagePicker picker;
        ProfilePage view(&session, picker, nullptr);
        QCOMPARE(view.text("ProfileDisplayName"), s("Benutzername"));
        QCOMPARE(view.about(), s("Hey, ich nutze KorvelinShell!"));
        QCOMPARE(view.text("ProfileUsername"), QString()); // nobody signed in
        QCOMPARE(view.avatar()->content(), ui::AvatarTile::Content::icon);
        QCOMPARE(shown<SettingRow>(view.page, "ProfileEncryptionRow")->subtitle(),
                 s("Ende-zu-Ende verschlüsselt (Signal Protokoll)"));
        // No back arrow: a page of the main shell.
        QVERIFY(!shown(view.page, "ProfileBack"));
    }

    // One page serves all the steps, so each starts from what the last one left: the name goes
    // from "Benutzername" to three blanks, the status from its start text to empty, and it is
    // still empty after the cancelled edit.
    void editAndStatusDialogs()
    {
        FakeImagePicker picker;
        ProfilePage view(nullptr, picker, nullptr);
        // Both fields emptied: nothing changes, and the notice still says so.
        view.click("ProfileEditRow");
        shown<QLineEdit>(view.page, "ProfileNameField")->clear();
        shown<QPlainTextEdit>(view.page, "ProfileStatusField")->clear();
        view.click("ProfileEditSave");
        QTRY_VERIFY(!shown(view.page, "ProfileEditDialog"));
        QCOMPARE(view.text("ProfileDisplayName"), s("Benutzername"));
        QCOMPARE(view.about(), s("Hey, ich nutze KorvelinShell!"));
        QCOMPARE(view.notice(), s("Profil aktualisiert"));

        // A name of blanks is taken as typed.
        view.click("ProfileEditRow");
        // Three blanks tell an untrimmed name from a trimmed one: trimmed, it would count as empty
        // and "Benutzername" would stay.
        shown<QLineEdit>(view.page, "ProfileNameField")->setText(s("   "));
        view.click("ProfileEditSave");
        QTRY_COMPARE(view.text("ProfileDisplayName"), s("   "));

        // The status dialog takes an emptied field too.
        view.click("ProfileAboutRow");
        // The field opens with the current status, which also shows that saving the name above
        // left the status alone.
        QCOMPARE(shown<QPlainTextEdit>(view.page, "ProfileAboutField")->toPlainText(),
                 s("Hey, ich nutze KorvelinShell!"));
        shown<QPlainTextEdit>(view.page, "ProfileAboutField")->clear();
        view.click("ProfileStatusSave");
        QTRY_VERIFY(!shown(view.page, "ProfileStatusDialog"));
        QCOMPARE(view.about(), QString());
        // This text differs from the edit dialog's notice, so a bar left over from the earlier
        // save cannot satisfy the check.
        QCOMPARE(view.notice(), s("Status aktualisiert"));

        // "Abbrechen" changes nothing.
        view.click("ProfileAboutRow");
        // Typed text that must not arrive: if cancelling stored it, the last comparison would find
        // "neu" instead of an empty status.
        shown<QPlainTextEdit>(view.page, "ProfileAboutField")->setPlainText(s("neu"));
        view.click("ProfileStatusCancel");
        QTRY_VERIFY(!shown(view.page, "ProfileStatusDialog"));
        QCOMPARE(view.about(), QString());
    }

    void aPhotoFromTheFileChooser()
    {
        QTemporaryDir dir;
        const QString photo = pngIn(dir, "foto.png", Qt::green);
        FakeImagePicker picker;
        ProfilePage view(nullptr, picker, nullptr);
        view.click("ProfilePhotoRow");
        QVERIFY(shown(view.page, "ProfilePhotoDialog"));
        // Cancelled: the dialog stays, nothing changes.
        view.click("ProfileUploadPhoto");
        // A cancelled pick leaves nothing on the page to wait for, so the chooser's own count
        // shows that the click got through.
        QTRY_COMPARE(picker.opened, 1);
        QVERIFY(shown(view.page, "ProfilePhotoDialog"));
        QVERIFY(view.page->photoPath().isEmpty());
        QCOMPARE(view.notice(), QString());

        // The second click uses the dialog that stayed open; only the chooser's answer differs.
        picker.choice = photo;
        view.click("ProfileUploadPhoto");
        QTRY_VERIFY(!shown(view.page, "ProfilePhotoDialog"));
        QCOMPARE(view.page->photoPath(), photo);
        // The path is already set when the dialog has closed, but the picture may be loaded later,
        // so the avatar is waited for.
        QTRY_COMPARE(view.avatar()->content(), ui::AvatarTile::Content::picture);
    }

    void selfieThroughTheHostCamera()
    {
        QTemporaryDir dir;
        const QString photo = pngIn(dir, "selfie.png", Qt::blue);
        FakeImagePicker picker;
        FakeHostCamera host;
        ProfilePage view(nullptr, picker, &host);
        view.click("ProfilePhotoRow");
        // Opening the dialog is enough to install the delegate, before any selfie is asked for.
        QVERIFY(picker.cameraDelegate());

        // No photo, and an error the host reports: both leave everything as it was, without a notice.
        view.click("ProfileTakeSelfie");
        // The host still has its default answer here, so this is the call that brings no photo.
        QTRY_COMPARE(host.calls.size(), 1);
        QCOMPARE(host.calls[0].first, s("takePhoto"));
        QCOMPARE(host.calls[0].second, (QVariantMap{{s("cameraDevice"), s("front")}}));
        host.answer = []() -> QVariant { throw HostCallError(s("camera"), s("the camera does not start")); };
        view.click("ProfileTakeSelfie");
        QTRY_COMPARE(host.calls.size(), 2);
        QVERIFY(shown(view.page, "ProfilePhotoDialog"));
        QVERIFY(view.page->photoPath().isEmpty());
        QCOMPARE(view.notice(), QString());

        // The path is captured by copy, so the answer does not depend on the local variable.
        host.answer = [photo] { return QVariant(photo); };
        view.click("ProfileTakeSelfie");
        QTRY_VERIFY(!shown(view.page, "ProfilePhotoDialog"));
        QCOMPARE(view.page->photoPath(), photo);
    }

    // Unlike an error reported by an existing host, a missing host is shown to the user as a
    // notice. The dialog stays open and no photo is set.
    void withoutAHostCameraTheFailureIsShown()
    {
        FakeImagePicker picker;
        ProfilePage view(nullptr, picker, nullptr);
        view.click("ProfilePhotoRow");
        view.click("ProfileTakeSelfie");
        QTRY_COMPARE(view.notice(),
                     s("Error: No implementation found for method takePhoto on channel messenger/camera"));
        QVERIFY(shown(view.page, "ProfilePhotoDialog"));
        QVERIFY(view.page->photoPath().isEmpty());
    }

    void theDelegateIsInstalledOncePerPageAndStays()
    {
        FakeImagePicker picker;
        FakeHostCamera host;
        {
            // The inner block destroys the page while the picker and the host live on, so the last
            // check sees what the picker keeps without it.
            ProfilePage view(nullptr, picker, &host);
            view.click("ProfilePhotoRow");
            CameraDelegate *first = picker.cameraDelegate();
            view.click("ProfilePhotoClose");
            QTRY_VERIFY(!shown(view.page, "ProfilePhotoDialog"));
            view.click("ProfilePhotoRow");
            // Comparing the pointers shows that opening the dialog again kept the delegate instead
            // of installing a second one.
            QCOMPARE(picker.cameraDelegate(), first);
        }
        // The page went; its delegate stays with the facility.
        QVERIFY(picker.cameraDelegate());
    }

    void theInformationDialogs()
    {
        FakeImagePicker picker;
        ProfilePage view(nullptr, picker, nullptr);
        view.click("ProfilePrivacyRow");
        QWidget *privacy = shown(view.page, "ProfilePrivacyDialog");
        QVERIFY(privacy);
        QStringList lines;
        // Each information line is a label of its own, so the texts are collected and one full
        // line is looked for among them. This has to happen while the dialog is still open.
        for (QLabel *label : privacy->findChildren<QLabel *>())
            lines << label->text();
        QVERIFY(lines.contains(s("• Tippindikatoren können deaktiviert werden")));
        view.click("ProfilePrivacyClose");
        QTRY_VERIFY(!shown(view.page, "ProfilePrivacyDialog"));
        view.click("ProfileSecurityRow");
        QVERIFY(shown(view.page, "ProfileSecurityDialog"));
        view.click("ProfileSecurityClose");
        QTRY_VERIFY(!shown(view.page, "ProfileSecurityDialog"));
    }
};

KORVELIN_TEST(ProfileScreenTest)
#include "profile_test.moc"
