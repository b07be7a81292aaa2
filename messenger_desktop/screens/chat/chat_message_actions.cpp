#include "screens/chat/chat_panel.h"

#include "chat/contact_info_panel.h"
#include "chat/conversation_media.h"
#include "config/app_config.h"
#include "screens/chat/chat_panel_support.h"
#include "screens/chat/chat_timeline.h"
#include "services/service_bindings.h"
#include "util/async.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

// The message actions: what the bubbles' actions, a row's context menu and the selection bar do,
// the selection itself, and the peer's profile and contact info.

namespace korvelin {

using namespace ui;
using namespace chat_panel;

// ---- Selection ---------------------------------------------------------------------------------

void ChatDetailPanel::toggleSelect(const QString &messageId)
{
    _selection = _selection.toggle(messageId);
    redraw();
}

void ChatDetailPanel::clearSelection()
{
    _selection = MessageSelection::empty();
    redraw();
}

void ChatDetailPanel::deleteSelection(const QList<Message> &filtered)
{
    const QList<Message> selected = _selection.resolve(filtered);
    // Only own messages may go; the bar offers deletion only then.
    if (!SelectionCapabilities::of(selected, [this](const Message &m) { return isOwn(m); }).canDelete)
        return;
    if (_services.chat)
        for (const Message &m : selected)
            startDetached(_services.chat->deleteMessage(_peerJid, m.id()));
    clearSelection();
}

void ChatDetailPanel::forwardAll(const QList<Message> &selected)
{
    Q_UNUSED(selected);
    zeigeHinweis(notAvailable(QStringLiteral("Weiterleiten")));
}

void ChatDetailPanel::copySelection(const QList<Message> &filtered)
{
    const QList<Message> selected = _selection.resolve(filtered);
    const QString name = peerName();
    const QString text = selectionCopyText(
        selected, [this, name](const Message &m) { return isOwn(m) ? QStringLiteral("Ich") : name; });
    QApplication::clipboard()->setText(text);
    clearSelection();
}

// ---- Message actions ---------------------------------------------------------------------------

void ChatDetailPanel::handleReact(const Message &message, SignalReaction reaction)
{
    startDetached(react(_peerJid, message.id(), reaction));
}

QCoro::Task<void> ChatDetailPanel::react(QString jid, QString messageId, SignalReaction reaction)
{
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const bool sent = co_await _services.chat->sendReaction(jid, messageId, reaction);
    // What could not be sent stays visibly unsent; the user is told.
    if (self && !sent)
        zeigeHinweis(QStringLiteral("Reaktion konnte nicht gesendet werden."));
}

void ChatDetailPanel::handleDelete(const Message &message)
{
    if (_services.chat)
        startDetached(_services.chat->deleteMessage(_peerJid, message.id()));
}

void ChatDetailPanel::handleForward(const Message &message)
{
    Q_UNUSED(message);
    zeigeHinweis(notAvailable(QStringLiteral("Weiterleiten")));
}

void ChatDetailPanel::handleRecall(const Message &message)
{
    startDetached(recall(_peerJid, message.id()));
}

QCoro::Task<void> ChatDetailPanel::recall(QString jid, QString messageId)
{
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const bool done = co_await _services.chat->recallMessage(jid, messageId);
    if (self && !done)
        zeigeHinweis(QStringLiteral("Zurückholen nicht möglich."));
}

void ChatDetailPanel::copyMessage(const Message &message)
{
    QApplication::clipboard()->setText(timelineText(message));
}

void ChatDetailPanel::showRowMenu(const Message &message, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("ChatMessageMenu"));
    const QString id = message.id();
    menu->addAction(QStringLiteral("Antworten"), this, [this, message] { handleReply(message); });
    menu->addAction(QStringLiteral("Kopieren"), this, [this, message] { copyMessage(message); });
    menu->addAction(QStringLiteral("Weiterleiten"), this, [this, message] { handleForward(message); });
    menu->addAction(QStringLiteral("Auswählen"), this, [this, id] { toggleSelect(id); });
    menu->addAction(QStringLiteral("Löschen"), this, [this, message] { handleDelete(message); });
    menu->popup(globalPos);
}

void ChatDetailPanel::showUserProfile()
{
    // The profile dialog joins later; the three ways to it already lead here.
    emit profileRequested(peerName(), isOnline(), _peerJid);
    zeigeHinweis(notAvailable(QStringLiteral("Das Profil")));
}

void ChatDetailPanel::showContactInfo()
{
    ContactInfoPanel::Params p;
    p.name = peerName();
    p.jid = _peerJid;
    p.online = isOnline();
    p.statusText = p.online ? QStringLiteral("online") : QStringLiteral("offline");
    p.media = collectConversationMedia(_filtered);
    p.resolveMediaUrl = [](const QString &path) { return AppConfig::resolveMediaUrl(path); };
    p.formatFileSize = [](qint64 bytes) { return FileUploadService::formatFileSize(bytes); };
    p.images = _services.images;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("ContactInfoDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Kontaktinfo & Medien"));
    QPointer<QDialog> guard(dialog);
    QPointer<ChatDetailPanel> self(this);
    p.onClose = [guard] {
        if (guard)
            guard->close();
    };
    p.onImageTap = [guard, self](const QString &url) {
        if (guard)
            guard->close();
        if (self)
            self->handleImageTap(url);
    };
    p.onFileTap = [](const QString &url) { openExternal(url); };
    p.onLinkTap = [](const QString &url) { openExternal(url); };
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ContactInfoPanel(std::move(p)));
    dialog->open();
}

} // namespace korvelin
