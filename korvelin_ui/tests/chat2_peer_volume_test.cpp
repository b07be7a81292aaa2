// What a peer may send in volume, as the chat's components show it: short peer texts (a quote, a
// name, a file's name and type, a reaction) shown cut.

#include "chat/bubble_bodies.h"
#include "chat/conversation_list.h"
#include "chat/message_bubble.h"
#include "chat/reaction_row.h"
#include "chat/reply_preview.h"
#include "common/glass_dialog.h"
#include "korvelin_test.h"
#include "shots.h"
#include "test_support.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QTest>

#include <memory>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;

namespace {

const QString peer = QStringLiteral("anna@korvelin.local");

} // namespace

class PeerVolumeTest : public QObject {
    Q_OBJECT

private slots:
    // A peer's short texts are measured at every paint: each shows cut, however long it came.
    void shortPeerTextsShowCut()
    {
        const QString mega(1024 * 1024, u'x');
        const QString ellipsis(QChar(0x2026));
        // The quote of a received reply whose message is not at hand: as a quote is made.
        Json meta = Json::object();
        meta["replyFallbackSender"] = QString(1024 * 1024, u'n').toStdString();
        meta["replyFallbackText"] = QString(1024 * 1024, u'q').toStdString();
        Message reply(MessageFields{.id = QStringLiteral("r"),
                                    .fromJid = peer,
                                    .toJid = QStringLiteral("me@korvelin.local"),
                                    .body = QStringLiteral("antwort"),
                                    .timestamp = utcAt(2026, 3, 1, 11),
                                    .status = MessageStatus::delivered,
                                    .replyToId = QStringLiteral("weg"),
                                    .metadata = meta});
        auto *bubble = new MessageBubble(MessageBubble::Params{.message = reply, .ownJid = QStringLiteral("me@korvelin.local")});
        std::unique_ptr<QWidget> window(showInWindow(bubble, 520, 200));
        auto *block = bubble->replyPreview()->findChild<ReplyPreviewBlock *>();
        if (!block)
            block = qobject_cast<ReplyPreviewBlock *>(bubble->replyPreview());
        QVERIFY(block);
        QCOMPARE(block->shownLines(), QStringList({QString(24, u'n') + ellipsis, QString(80, u'q') + ellipsis}));
        // A display name, a file's name and type, a reaction.
        QCOMPARE(conversationDisplayName(Conversation({.jid = peer, .name = mega})), QString(256, u'x') + ellipsis);
        Json file = Json::object();
        file["fileUrl"] = "/media/f";
        file["fileName"] = mega.toStdString();
        file["fileType"] = mega.toStdString();
        file["fileSize"] = 3;
        const Message attachment = Message(MessageFields{.id = QStringLiteral("f"), .fromJid = peer,
                                                         .body = QString::fromStdString(json::compact(file))})
                                       .forDisplay();
        FileBubble card(FileBubble::Params{.message = attachment, .isOutgoing = false});
        QCOMPARE(card.fileName(), mega); // kept as it came
        QVERIFY(card.detailLine().size() < 300);
        ReactionChip chip(mega, 1, false, {});
        QCOMPARE(chip.emoji(), QString(32, u'x') + ellipsis);
    }
};

KORVELIN_TEST(PeerVolumeTest)
#include "chat2_peer_volume_test.moc"
