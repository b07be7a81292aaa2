#include "screens/chat/chat_panel.h"

#include "common/notice_bar.h"
#include "model/jid.h"
#include "profile/profile_service.h"
#include "screens/chat/chat_header.h"
#include "screens/chat/chat_panel_support.h"
#include "services/service_bindings.h"
#include "util/async.h"

#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace korvelin {

using namespace ui;
using namespace chat_panel;

ChatDetailPanel::ChatDetailPanel(const AppServices &services, QString peerJid, std::function<void()> onBack,
                                 QWidget *parent)
    : QWidget(parent), _services(services), _peerJid(std::move(peerJid)), _onBack(std::move(onBack))
{
    setObjectName(QStringLiteral("ChatDetailPanel"));
    _draftTimer.setSingleShot(true);
    _draftTimer.setInterval(std::chrono::milliseconds(2000));
    connect(&_draftTimer, &QTimer::timeout, this, [this] { sichereEntwurf(_peerJid); });
    _highlightTimer.setSingleShot(true);
    _highlightTimer.setInterval(std::chrono::milliseconds(1600));
    connect(&_highlightTimer, &QTimer::timeout, this, [this] {
        _highlightedMessageId.reset();
        redraw();
    });

    _pages = new QStackedLayout(this);
    _pages->setContentsMargins(0, 0, 0, 0);
    _chatPage = new QWidget;
    _pages->addWidget(_chatPage);
    auto *column = new QVBoxLayout(_chatPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header, or the selection bar in its place.
    _headerStack = new QStackedWidget;
    _headerStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _header = new ChatHeader({.onBack =
                                  [this] {
                                      flushDraft();
                                      if (_onBack)
                                          _onBack();
                                  },
                              .onCall = [this](bool isVideo) { startCall(isVideo, std::nullopt, QString()); },
                              .onProfile = [this] { showUserProfile(); },
                              .onContactInfo = [this] { showContactInfo(); }});
    _headerStack->addWidget(_header);
    _selectionBar = new SelectionAppBar({});
    _headerStack->addWidget(_selectionBar);
    _headerStack->setFixedHeight(_header->sizeHint().height());
    column->addWidget(_headerStack);

    column->addWidget(makeTimeline(), 1);

    // Composer.
    _composerSlot = new QVBoxLayout;
    _composerSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_composerSlot);
    makeComposer();

    if (_services.chat) {
        // A notification that does not name this conversation's messages changes only what the
        // header shows (typing, presence); without a word of what changed, everything is read.
        connect(_services.chat, &ChatEngine::changedIn, this,
                [this](const ChatChange &change) { _engineChange = change; });
        connect(_services.chat, &ChatEngine::changed, this, [this] {
            const std::optional<ChatChange> change = std::exchange(_engineChange, std::nullopt);
            if (!change || change->touchesMessagesOf(_peerJid))
                redraw();
            else
                refreshHeader(_filtered);
        });
        connect(_services.chat, &ChatEngine::heldWithoutKeys, this, [this](const QString &jid) {
            if (normalizeJid(jid) == _peerJid)
                startDetached(reportHeldWithoutKeys(_peerJid));
        });
    }
    if (_services.profile)
        connect(_services.profile, &ProfileService::changed, this, &ChatDetailPanel::redraw);
    captureFirstUnread();
    redraw();
    QTimer::singleShot(0, this, [this] { holeEntwurf(); });
}

ChatDetailPanel::~ChatDetailPanel()
{
    // A pending save is dropped with the panel; closing the chat saves first (flushDraft).
    _draftTimer.stop();
    _highlightTimer.stop();
    _scrollAnimation->stop();
    // The composer detaches from _composerController when it goes; as a child widget it would
    // only go in QWidget's destructor, after the controller member is already destroyed. The
    // rows' bubbles call back into this panel; they go while it is whole.
    delete _composer;
    delete _list;
    _list = nullptr;
    delete _lightbox;
}

QString ChatDetailPanel::peerName() const
{
    return _peerJid.section(QLatin1Char('@'), 0, 0);
}

QString ChatDetailPanel::ownJid() const
{
    return _services.chat ? _services.chat->currentUserJid().value_or(QString()) : QString();
}

bool ChatDetailPanel::isOwn(const Message &message) const
{
    const QString own = ownJid();
    return !own.isEmpty() && message.isOutgoing(own);
}

bool ChatDetailPanel::isFromUser(const Message &message) const
{
    return normalizeJid(message.fromJid()) == normalizeJid(ownJid());
}

bool ChatDetailPanel::isOnline() const
{
    return _services.chat && _services.chat->isUserOnline(_peerJid);
}

void ChatDetailPanel::setPeerJid(const QString &peerJid)
{
    if (peerJid == _peerJid)
        return;
    // The old conversation keeps what was typed for it ...
    _draftTimer.stop();
    sichereEntwurf(_peerJid);
    // ... and nothing of it reaches the new one: no reply, no vapor mode, a fresh composer.
    _peerJid = peerJid;
    _replyTo.reset();
    _vaporMode = false;
    _vaporTimer.reset();
    makeComposer();
    // The view starts afresh for the new conversation.
    _lastEntryCount = 0;
    _showScrollToBottom = false;
    _lastSeenMessageId.reset();
    _highlightedMessageId.reset();
    _selection = MessageSelection::empty();
    _highlightTimer.stop();
    _chatJump->clear();
    _entryCache.clear();
    _entries.clear();
    _filtered.clear();
    _filteredIds.clear();
    _filteredIdsCount = 0;
    _jumpTarget.reset();
    _followFrom.reset();
    _preparingEnd = false;
    _list->clear();
    captureFirstUnread();
    _instantEnd = true;
    redraw();
    holeEntwurf();
}

void ChatDetailPanel::setLightboxUrl(const std::optional<QString> &url)
{
    if (url == _lightboxUrl)
        return;
    _lightboxUrl = url;
    if (_lightbox) {
        // It may be closing from its own button: it goes after that event.
        _pages->removeWidget(_lightbox);
        _lightbox->hide();
        _lightbox->deleteLater();
        _lightbox = nullptr;
    }
    if (_lightboxUrl) {
        _lightbox = new ImageLightbox(
            *_lightboxUrl,
            [this] {
                // Closing goes through the main screen, which hands the panel no address again.
                if (_onCloseLightbox)
                    _onCloseLightbox();
                else
                    setLightboxUrl(std::nullopt);
            },
            _services.images);
        _pages->addWidget(_lightbox);
        _pages->setCurrentWidget(_lightbox);
        _lightbox->setFocus();
    } else {
        _pages->setCurrentWidget(_chatPage);
    }
}

void ChatDetailPanel::setLightboxHandlers(std::function<void(const QString &)> onImageTap,
                                          std::function<void()> onCloseLightbox)
{
    _onImageTap = std::move(onImageTap);
    _onCloseLightbox = std::move(onCloseLightbox);
}

QCoro::Task<void> ChatDetailPanel::reportUnsent(QCoro::Task<bool> send, QString notice)
{
    QPointer<ChatDetailPanel> self(this);
    const bool sent = co_await std::move(send);
    if (self && !sent)
        zeigeHinweis(notice);
}

QCoro::Task<void> ChatDetailPanel::reportHeldWithoutKeys(QString peer)
{
    QPointer<ChatDetailPanel> self(this);
    const QString name = peer.section(QLatin1Char('@'), 0, 0);
    // Any failure of the question counts as existing: then the message may still go later.
    const bool exists = co_await _services.chat->checkUserExists(peer);
    if (!self || _peerJid != peer)
        co_return;
    zeigeHinweis(exists ? QStringLiteral("Nachricht an %1 nicht gesendet: von %1 sind keine Schlüssel zu "
                                         "bekommen. Sie wartet und geht, sobald es möglich ist.")
                              .arg(name)
                        : QStringLiteral("Benutzer nicht gefunden: die Nachricht an %1 bleibt ungesendet.").arg(name));
}

void ChatDetailPanel::zeigeHinweis(const QString &text)
{
    zeigeHinweis(text, AppColors::accentOrange);
}

void ChatDetailPanel::zeigeHinweis(const QString &text, const QColor &color, std::optional<QColor> background)
{
    _lastNotice = text;
    // Over this panel only (not the sidebar beside it) and above the composer, which stays usable.
    const int clearance = _composer && _composer->isVisible() ? _composer->height() : 0;
    NoticeBar::showIn(this, text, color, clearance, background);
    emit noticeShown(text);
}

QToolButton *ChatDetailPanel::headerButton(const QString &toolTip) const
{
    return _header->button(toolTip);
}

void ChatDetailPanel::redraw()
{
    // Let go of the entries and messages first: a conversation that only grew then extends them
    // in place.
    _entries.clear();
    _filtered.clear();
    _entries = currentEntries();
    _filtered = _entryCache.messages();
    if (_entryCache.carried() < _filteredIdsCount) {
        _filteredIds.clear();
        _filteredIdsCount = 0;
    }

    // Selected messages that left the conversation leave the selection; this drawing already
    // goes without them, the state follows after the frame.
    const MessageSelection pruned = _selection.retainExisting(_filtered);
    if (!pruned.isSameInstance(_selection) && !(pruned == _selection) && !_prunePending) {
        _prunePending = true;
        QPointer<ChatDetailPanel> self(this);
        QTimer::singleShot(0, this, [this, self] {
            if (!self)
                return;
            _prunePending = false;
            _selection = _selection.retainExisting(_filtered);
            redraw();
        });
    }
    const MessageSelection drawn = pruned;
    const MessageSelection kept = _selection;
    _selection = drawn;

    handleEntryCountChanged(int(_entries.size()));
    updateLastSeen(_filtered);
    refreshTimeline();
    refreshHeader(_filtered);
    refreshScrollButton();
    _selection = kept;
    if (_entryCache.pending() && !_nextPartPosted) {
        _nextPartPosted = true;
        QPointer<ChatDetailPanel> self(this);
        // A timer, so that the parts take turns with the other timers (the window's animations).
        QTimer::singleShot(1, this, [this, self] {
            if (!self)
                return;
            _nextPartPosted = false;
            if (_entryCache.pending())
                redraw();
        });
    }
}

void ChatDetailPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeScrollButton();
}

bool ChatDetailPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _timelineArea && event->type() == QEvent::Resize)
        placeScrollButton();
    return QWidget::eventFilter(watched, event);
}

} // namespace korvelin
