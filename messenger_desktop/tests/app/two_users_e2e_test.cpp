// Two users through the real local service: A runs the whole program (root, sign-in page, main
// screen, chat panel, the real chat engine); B is a second installation with the real engine.
// (A second root cannot share this process: the router's guard flag and the main-screen handle
// are process-wide by design.)

#include "dev_service_fixture.h"
#include "in_memory_storage_backend.h"
#include "korvelin_test.h"
#include "test_await.h"

#include "app/encryption_service.h"
#include "app/messenger_desktop_app.h"
#include "auth/auth_controls.h"
#include "chat/chat_composer.h"
#include "navigation/app_router.h"
#include "navigation/login_screen.h"
#include "providers/chat/message_recall_service.h"
#include "providers/chat_provider.h"
#include "screens/chat/chat_panel.h"
#include "screens/main_screen.h"
#include "services/platform/secure_store.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::DevService;

namespace {
constexpr int kWait = 30000;
QString s(const char *text) { return QString::fromUtf8(text); }
ServiceEndpoint endpointOf(const DevService &service)
{
    ServiceEndpoint endpoint(service.host());
    endpoint.addCaFile(DevService::caFile());
    return endpoint;
}
} // namespace

class TwoUsersE2eTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The program keeps its stores in the data folder; in test mode that is a folder of the
        // tests' own, emptied so messages of earlier runs and cases do not show in this one.
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    }

    void helloGoesAcrossAndIsRead()
    {
        DevService service({.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(service.start(), qPrintable(service.errorText()));

        // B: anna, signed in with her own engine.
        FixedDeviceIdentity bIdentity(s("device-b"), s("B"));
        WebSocketBridgeService bBridge(endpointOf(service), &bIdentity);
        SessionService bSession;
        bSession.setWebSocketBridge(&bBridge);
        EncryptionService bEncryption(std::unique_ptr<SecureStorageBackend>(new test::InMemoryStorageBackend));
        PreKeyService bPreKeys(bBridge);
        FileUploadService bUpload;
        MessageRecallService bRecall;
        QTemporaryDir bStore;
        ChatProvider b(bEncryption, bUpload, bRecall, bPreKeys, bSession, bBridge);
        b.setStoreDirectory(bStore.path());
        QVERIFY(test::await(bSession.login(s("anna"), s("anna1234"))));
        test::await(bEncryption.initialize(s("anna")));
        bPreKeys.uploadPreKeys(bEncryption);
        b.setCurrentUser(s("anna"));
        test::await(b.switchAccount(s("anna")));
        test::await(b.loadLocalHistory());

        // A: demo, the program.
        FixedDeviceIdentity aIdentity(s("device-a"), s("A"));
        WebSocketBridgeService aBridge(endpointOf(service), &aIdentity);
        EncryptionService aEncryption(std::unique_ptr<SecureStorageBackend>(new test::InMemoryStorageBackend));
        PreKeyService aPreKeys(aBridge);
        InMemorySecureStore aSecure;
        MessengerDesktopApp::Options options;
        options.secureStore = &aSecure;
        auto root = std::make_unique<MessengerDesktopApp>(nullptr, nullptr, aEncryption, aPreKeys, aBridge, std::move(options));
        root->resize(1200, 800);
        root->show();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(root->currentPage()), kWait);
        auto *login = qobject_cast<LoginScreen *>(root->currentPage());
        login->usernameField()->lineEdit()->setText(s("demo"));
        login->passwordField()->lineEdit()->setText(s("demo1234"));
        QSignalSpy steps(root.get(), &MessengerDesktopApp::perUserStepsFinished);
        login->handleLogin();
        QVERIFY(steps.wait(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MainScreen *>(root->currentPage()), kWait);
        auto *main = qobject_cast<MainScreen *>(root->currentPage());

        // A opens the conversation with anna through the new-chat dialog and sends "hallo".
        main->showNewChatDialog();
        auto *dialog = main->findChild<QDialog *>(s("NewChatDialog"));
        QVERIFY(dialog);
        dialog->findChild<QLineEdit *>(s("NewChatField"))->setText(s("anna"));
        dialog->findChild<QPushButton *>(s("NewChatStart"))->click();
        ChatDetailPanel *panel = main->chatPanel();
        QVERIFY(panel);
        panel->composer()->field()->setFocus();
        QTest::keyClicks(panel->composer()->field(), s("hallo"));
        QTest::keyClick(panel->composer()->field(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(panel->rows().size(), 1, kWait);

        // B's list shows the conversation with one unread message, then B opens it.
        const QString demo = s("demo@korvelin.local");
        QTRY_VERIFY_WITH_TIMEOUT(b.getConversation(demo) && b.getConversation(demo)->unreadCount() == 1, kWait);
        QCOMPARE(b.getMessagesForConversation(demo).last().body(), s("hallo"));
        QTRY_VERIFY_WITH_TIMEOUT(!panel->rows().isEmpty() && panel->rows().last()->status() == MessageStatus::delivered,
                                 kWait);
        b.setCurrentChatJid(demo);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->rows().isEmpty() && panel->rows().last()->status() == MessageStatus::read,
                                 kWait);
        // Readers of the widget tree see the same on the row: its message, status and text.
        const QWidget *row = panel->rows().last();
        QCOMPARE(row->objectName(), s("ChatMessage"));
        QCOMPARE(row->property("messageStatus").toString(), s("read"));
        QCOMPARE(row->property("messageText").toString(), s("hallo"));
        QVERIFY(!row->property("messageId").toString().isEmpty());

        // KORVELIN_UI_SHOTS names a folder for a picture of the window as A sees it now.
        if (const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS"); !dir.isEmpty()) {
            root->resize(1200, 800);
            QCoreApplication::processEvents();
            root->grab().save(dir + QStringLiteral("/two_users_main_window.png"));
        }

        // The service relayed only ciphertext.
        for (const DevService::Frame &f : service.frames(s("demo")))
            QVERIFY2(!f.text.contains(s("hallo")), qPrintable(f.text.left(200)));
        root.reset();
        AppRouter::setAuthenticated(false);
        MainScreenController::clearLastSelection();
    }
};

KORVELIN_TEST(TwoUsersE2eTest)
#include "two_users_e2e_test.moc"
