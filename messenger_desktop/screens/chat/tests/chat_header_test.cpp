// The chat panel's header: the peer it shows, and where its buttons lead.

#include "chat_panel_fixture.h"

using namespace korvelin;
using namespace korvelin::chat_test;

// Drives a shown chat panel against a recording engine and checks what its header displays and
// which signal or dialog its buttons lead to. Each case builds its own Shown, so no engine or
// panel state carries over between cases. Peer state is changed by writing to the engine's
// conversations or online list and then calling notify(). The header is read straight afterwards
// without waiting, so these checks also require the panel to update within that call.
class ChatHeaderTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ui::NoticeBar::displayTime = std::chrono::milliseconds(50); }

    void searchMenuAndPeerAreaOpenTheSameProfile()
    {
        Shown v({at(s("p1"), kAnna, 0)});
        // The spy has to exist before the first click, since it records only signals emitted after
        // its construction.
        QSignalSpy profile(v.panel.get(), &ChatDetailPanel::profileRequested);
        v.panel->headerButton(s("Suche"))->click();
        v.panel->headerButton(s("Menü"))->click();
        QTest::mouseClick(v.panel->peerArea(), Qt::LeftButton);
        QCOMPARE(profile.size(), 3);
        for (const auto &args : profile)
            QCOMPARE(args, (QList<QVariant>{s("anna"), false, kAnna}));
    }

    void headerShowsThePeer()
    {
        Shown v({});
        QVERIFY(v.panel->headerButton(s("Zurück")));
        for (const char *tip : {"Video-Anruf", "Anrufen", "Suche", "Kontaktinfo & Medien", "Menü"})
            QVERIFY2(v.panel->headerButton(s(tip)), tip);
        QCOMPARE(v.panel->peerNameLabel()->text(), s("anna"));
        QCOMPARE(v.panel->statusLabel()->text(), s("offline"));
        auto *avatar = v.panel->findChild<ui::AvatarTile *>(s("ChatPeerAvatar"));
        QVERIFY(avatar);
        QCOMPARE(avatar->params().size, 36.0);
        QCOMPARE(avatar->params().backgroundColor, QColor::fromRgba(0xFF3A3A3A));
        QVERIFY(!v.panel->findChild<QWidget *>(s("ChatPeerOnlineDot")));
        // No profile cached: neither trust emoji nor availability.
        QVERIFY(!v.panel->trustLabel()->isVisible());
        QVERIFY(!v.panel->availabilityLabel()->isVisible());
        QVERIFY(v.panel->emptyLabel()->isVisible());

        // The whole conversation is replaced, so the later replacement without isTyping also ends
        // the typing state.
        v.f.engine.convs[kAnna] = Conversation(ConversationFields{
            .jid = kAnna, .name = s("anna"), .lastActivity = Timestamp::fromMillis(1), .isTyping = true});
        v.f.engine.notify();
        QCOMPARE(v.panel->statusLabel()->text(), s("tippt..."));
        QVERIFY(v.panel->statusLabel()->styleSheet().contains(ui::AppColors::css(ui::AppColors::infoCyan)));

        // Online: orange at 20 % with the orange initial, and the green dot.
        v.f.engine.convs[kAnna] = Conversation(
            ConversationFields{.jid = kAnna, .name = s("anna"), .lastActivity = Timestamp::fromMillis(1)});
        v.f.engine.onlineJids << kAnna;
        v.f.engine.notify();
        QCOMPARE(v.panel->statusLabel()->text(), s("online"));
        QVERIFY(
            v.panel->statusLabel()->styleSheet().contains(ui::AppColors::css(ui::AppColors::onlineGreen)));
        // Looked up afresh, so the check doesn't depend on the header keeping the same tile across
        // updates.
        avatar = v.panel->findChild<ui::AvatarTile *>(s("ChatPeerAvatar"));
        QVERIFY(avatar);
        QColor orange(0xFF, 0x66, 0x00);
        // QColor compares 16-bit channels: 0.2 becomes 13107, the same as an 8-bit alpha of 51.
        orange.setAlphaF(0.2f);
        QCOMPARE(avatar->params().backgroundColor, orange);
        auto *dot = v.panel->findChild<ui::OnlineDot *>(s("ChatPeerOnlineDot"));
        QVERIFY(dot);
        QCOMPARE(dot->size(), QSize(10, 10));
        // A green circle: green at its middle, what lies below in the corners of its square.
        const QImage shot = dot->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shot.pixelColor(5, 5), ui::AppColors::onlineGreen);
        // Pixel (0, 0) has its centre about 6.4 px from the middle, outside the circle's radius of
        // 5.
        QVERIFY(shot.pixelColor(0, 0) != ui::AppColors::onlineGreen);
        // At the avatar's bottom right corner.
        QCOMPARE(dot->geometry().bottomRight(), avatar->geometry().bottomRight() + QPoint(2, 2));
    }

    void contactInfoOpensWithTheConversationsMedia()
    {
        Shown v({at(s("p1"), kAnna, 0, s("schau https://example.org/a"))});
        // The dialog is looked up right after click() returns, so it must open without blocking;
        // exec() would hold the test here.
        v.panel->headerButton(s("Kontaktinfo & Medien"))->click();
        auto *dialog = v.panel->findChild<QDialog *>(s("ContactInfoDialog"));
        QVERIFY(dialog);
        auto *info = dialog->findChild<ui::ContactInfoPanel *>();
        QVERIFY(info);
        // The single row comes from the one link in the message body above.
        QCOMPARE(info->linkRows().size(), 1);
        info->closeButton()->click();
        // Retried with the event loop running, because the dialog may be deleted only after the
        // click has returned.
        QTRY_VERIFY(!v.panel->findChild<QDialog *>(s("ContactInfoDialog")));
    }
};

KORVELIN_TEST(ChatHeaderTest)
#include "chat_header_test.moc"
