/*
 * Carries out what the user does to messages: picking, copying, forwarding, deleting, reacting to
 * and recalling them, and opening the peer's profile and contact info. The row menu and the action
 * sheet both get their callbacks from actionsFor, which lead back into the handlers here. Work on
 * the network goes to _services.chat as detached coroutines, and results come back as notices
 * through zeigeHinweis. Dialogs and coroutines can outlast the panel, so their callbacks hold a
 * QPointer and check it before touching any member. Changes to _selection are followed by redraw,
 * which brings the view in line with it.
 */
#include "screens/chat/chat_panel.h"

#include "chat/contact_info_panel.h"
#include "chat/conversation_media.h"
#include "config/app_config.h"
#include "profile/profile_service.h"
#include "screens/chat/chat_panel_support.h"
#include "screens/chat/chat_timeline.h"
#include "screens/chat/forward_dialog.h"
#include "screens/chat/message_action_sheets.h"
#include "screens/chat/peer_dialogs.h"
#include "services/service_bindings.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPointer>

#include <memory>

// The message actions: what the bubbles' actions, a row's context menu and the selection bar do,
// the selection itself, and the peer's profile and contact info.

namespace korvelin {

using namespace ui;
using namespace chat_panel;

// ---- Selection ---------------------------------------------------------------------------------

void ChatDetailPanel::toggleSelect(const QString &messageId)
{
    // MessageSelection is used as a value: toggle hands back the changed selection, which replaces
    // the old one before redraw reads it.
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
    // Resolved before the question is asked, so the number shown and the messages deleted come
    // from the same list, even if the conversation changes while the dialog is open.
    const QList<Message> selected = _selection.resolve(filtered);
    if (selected.isEmpty())
        return;
    QPointer<ChatDetailPanel> self(this);
    confirmDeleteSelection(this, int(selected.size()), [self, selected] {
        if (!self)
            return;
        if (self->_services.chat)
            for (const Message &m : selected)
                startDetached(self->_services.chat->deleteMessage(self->_peerJid, m.id()));
        // The deletions are only started here, not awaited, so the selection clears at once and
        // does not wait for their outcome.
        self->clearSelection();
    });
}

void ChatDetailPanel::forwardAll(const QList<Message> &messages)
{
    if (messages.isEmpty())
        return;
    QPointer<ChatDetailPanel> self(this);
    // Also serves a single message through handleForward. The selection is kept while the dialog
    // is open and cleared only when it reports onDone.
    showForwardDialog(this, {.messages = messages,
                             .currentPeerJid = _peerJid,
                             .chat = _services.chat,
                             .onDone =
                                 [self] {
                                     if (self)
                                         self->clearSelection();
                                 },
                             .notice =
                                 [self](const QString &text) {
                                     if (self)
                                         self->zeigeHinweis(text);
                                 }});
}

void ChatDetailPanel::copySelection(const QList<Message> &filtered)
{
    const QList<Message> selected = _selection.resolve(filtered);
    QApplication::clipboard()->setText(selectionCopyText(selected, selectionSenderLabel));
    clearSelection();
    // The count comes from the local list, since clearSelection has already emptied _selection by
    // now.
    zeigeHinweis(copiedNotice(int(selected.size())));
}

// ---- Message actions ---------------------------------------------------------------------------

void ChatDetailPanel::handleReact(const Message &message, SignalReaction reaction)
{
    startDetached(react(_peerJid, message.id(), reaction));
}

// The strings are taken by value because the coroutine outlives its caller: references into the
// message could dangle once it suspends. The jid also stays that of the conversation in which the
// reaction was chosen, even if the panel changes its peer meanwhile.
QCoro::Task<void> ChatDetailPanel::react(QString jid, QString messageId, SignalReaction reaction)
{
    // Taken before the first suspension, while the panel surely exists; after co_await only this
    // pointer can tell whether it still does.
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const bool sent = co_await _services.chat->sendReaction(jid, messageId, reaction);
    // What could not be sent stays visibly unsent; the user is told.
    if (self && !sent)
        zeigeHinweis(QStringLiteral("Reaktion konnte nicht gesendet werden."));
}

// Deletes without asking, unlike deleteSelection, which confirms first.
void ChatDetailPanel::handleDelete(const Message &message)
{
    if (_services.chat)
        startDetached(_services.chat->deleteMessage(_peerJid, message.id()));
}

void ChatDetailPanel::handleForward(const Message &message)
{
    forwardAll({message});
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
    // Both outcomes below show a notice, so a panel that is gone ends the coroutine here.
    if (!self)
        co_return;
    if (done)
        zeigeHinweis(QStringLiteral("Nachricht zurückgeholt"), Qt::black, AppColors::onlineGreen);
    else
        zeigeHinweis(QStringLiteral("Zurückholen nicht möglich — die Nachricht bleibt zugestellt"));
}

void ChatDetailPanel::copyMessage(const Message &message)
{
    QApplication::clipboard()->setText(messageDisplayText(message));
    zeigeHinweis(QStringLiteral("Kopiert"));
}

MessageActions ChatDetailPanel::actionsFor(const Message &message)
{
    // Each runs after the sheet or menu has closed, on a panel that may be gone by then.
    QPointer<ChatDetailPanel> self(this);
    // Wraps a step so that it runs on the panel if it still exists and otherwise does nothing. The
    // steps get the panel as a parameter instead of capturing this, so none of them can bypass the
    // check.
    const auto bound = [self](std::function<void(ChatDetailPanel &)> step) {
        return [self, step = std::move(step)] {
            if (self)
                step(*self);
        };
    };
    const QString id = message.id();
    // The steps capture the message by value, since the caller's reference need not live until the
    // user picks an entry. Selecting needs only the id.
    return MessageActions{
        .reply = bound([message](ChatDetailPanel &p) { p.handleReply(message); }),
        .react = bound([message](ChatDetailPanel &p) { p.showReactionPicker(message); }),
        .copy = bound([message](ChatDetailPanel &p) { p.copyMessage(message); }),
        .forward = bound([message](ChatDetailPanel &p) { p.handleForward(message); }),
        .select = bound([id](ChatDetailPanel &p) { p.toggleSelect(id); }),
        .remove = bound([message](ChatDetailPanel &p) { p.handleDelete(message); }),
    };
}

void ChatDetailPanel::showMessageActions(const Message &message)
{
    MessageActions actions = actionsFor(message);
    // The sheet's "Kopieren" takes the body as the message holds it, not the text shown.
    QPointer<ChatDetailPanel> self(this);
    // Replaces only this entry; the others stay as actionsFor made them. It does not pass through
    // that function's wrapper, so it checks the panel itself.
    actions.copy = [self, message] {
        if (!self)
            return;
        QApplication::clipboard()->setText(messageBodyText(message));
        self->zeigeHinweis(QStringLiteral("Kopiert"));
    };
    showMessageActionSheet(this, actions);
}

void ChatDetailPanel::showReactionPicker(const Message &message)
{
    QPointer<ChatDetailPanel> self(this);
    // The namespace must be spelled out: inside the class, the member of the same name hides the
    // free function. A chosen reaction goes on through handleReact to react, which sends it.
    korvelin::showReactionPicker(this, [self, message](SignalReaction reaction) {
        if (self)
            self->handleReact(message, reaction);
    });
}

void ChatDetailPanel::showRowMenu(const Message &message, const QPoint &globalPos)
{
    showMessageContextMenu(this, globalPos, actionsFor(message));
}

void ChatDetailPanel::showUserProfile()
{
    emit profileRequested(peerName(), isOnline(), _peerJid);
    QPointer<ChatDetailPanel> self(this);
    // Profiles are looked up by the part of the jid before the @, so "anna@host" asks for "anna".
    // Without a profile service the dialog's values are built from an empty optional.
    const std::optional<UserProfile> profile =
        _services.profile ? _services.profile->getProfile(peerName()) : std::nullopt;
    showProfileDialog(this, {.peerName = peerName(),
                             .online = isOnline(),
                             .peerJid = _peerJid,
                             .values = ProfileDialogValues::of(profile),
                             .onReport =
                                 [self](const QString &user) {
                                     if (self)
                                         self->showReportDialog(user);
                                 }});
}

void ChatDetailPanel::showReportDialog(const QString &userName)
{
    QPointer<ChatDetailPanel> self(this);
    // Qualified for the same reason as the reaction picker: the unqualified name would find this
    // member.
    korvelin::showReportDialog(this, {.userName = userName,
                                      .bridge = _services.bridge,
                                      .notice =
                                          [self](const QString &text, const QColor &color) {
                                              if (self)
                                                  self->zeigeHinweis(text, color);
                                          },
                                      .owner = this});
}

void ChatDetailPanel::showContactInfo()
{
    ContactInfoPanel::Params p;
    p.name = peerName();
    p.jid = _peerJid;
    p.online = isOnline();
    p.statusText = p.online ? QStringLiteral("online") : QStringLiteral("offline");
    // _filtered holds the messages as of the last redraw; the media are gathered from it once,
    // when the dialog opens.
    p.media = collectConversationMedia(_filtered);
    p.resolveMediaUrl = [](const QString &path) { return AppConfig::resolveMediaUrl(path); };
    p.formatFileSize = [](qint64 bytes) { return FileUploadService::formatFileSize(bytes); };
    p.images = _services.images;
    QPointer<ChatDetailPanel> self(this);
    // The tap handler must be stored in p before the dialog exists, so it shares this holder,
    // which is filled once showContactInfoDialog returns. Capturing a plain pointer would copy its
    // null value. The inner QPointer turns null again if the dialog is destroyed.
    auto dialog = std::make_shared<QPointer<QDialog>>();
    p.onImageTap = [dialog, self](const QString &url) {
        // The dialog closes, then the picture is shown full-size in the panel.
        if (*dialog)
            (*dialog)->close();
        if (self)
            self->handleImageTap(url);
    };
    p.onFileTap = [self](const QString &url) {
        if (self)
            self->handleFileTap(url);
    };
    // Copies the handler, so it has to come after onFileTap is set; earlier it would copy an empty
    // function.
    p.onLinkTap = p.onFileTap;
    *dialog = showContactInfoDialog(this, std::move(p));
}

} // namespace korvelin
