#include "screens/chat/chat_panel.h"

#include "screens/chat/chat_panel_support.h"
#include "services/platform/file_picker.h"
#include "services/platform/image_picker.h"
#include "util/async.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

// Attachments and voice messages: "Bild", "Video" and "Datei" through the pickers, the recorded
// voice message, and what a tap on a file or a picture in a bubble does.

namespace korvelin {

using namespace chat_panel;

namespace {

using AttachmentKind = ChatDetailPanel::AttachmentKind;

const QString kAttachmentNotSent = QStringLiteral("Anhang konnte nicht gesendet werden.");

// What the panel says a picked file is, whatever it really holds: every picture a JPEG, every
// video an MP4, every other file plain bytes (a picture picked through "Datei" goes as a file).
QString mimeTypeFor(ChatDetailPanel::AttachmentKind kind)
{
    switch (kind) {
    case AttachmentKind::image:
        return QStringLiteral("image/jpeg");
    case AttachmentKind::video:
        return QStringLiteral("video/mp4");
    case AttachmentKind::file:
        break;
    }
    return QStringLiteral("application/octet-stream");
}

} // namespace

void ChatDetailPanel::pickAttachment(AttachmentKind kind)
{
    startDetached(runPick(kind));
}

QCoro::Task<void> ChatDetailPanel::runPick(AttachmentKind kind)
{
    QPointer<ChatDetailPanel> self(this);
    // The file goes to the conversation that was open when the pick started, even when another
    // one is open by the time it has been read.
    const QString peer = _peerJid;
    std::optional<QString> path;
    // A picker that fails ends the pick without a word; a picked file that cannot be read is not
    // sent, and the user is told so as for a failed upload.
    try {
        if (kind == AttachmentKind::image) {
            if (!_services.imagePicker)
                co_return;
            path = co_await _services.imagePicker->pickImage(ImageSource::gallery, CameraDevice::rear, this);
        } else {
            if (!_services.filePicker)
                co_return;
            path = co_await _services.filePicker->pickFile(
                kind == AttachmentKind::video ? FileKind::video : FileKind::any, this);
        }
    } catch (const std::exception &) {
        co_return;
    }
    if (!self || !path)
        co_return;
    QFile file(*path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        zeigeHinweis(kAttachmentNotSent);
        co_return;
    }
    handleSendFile(peer, bytes, QFileInfo(*path).fileName(), mimeTypeFor(kind));
}

void ChatDetailPanel::handleSendFile(const QString &peer, const QByteArray &bytes, const QString &fileName,
                                     const QString &mimeType)
{
    if (_services.chat)
        startDetached(reportUnsent(_services.chat->sendFileMessage(peer, bytes, fileName, mimeType),
                                   kAttachmentNotSent));
}

void ChatDetailPanel::handleSendVoice(const QByteArray &wav, int durationSeconds)
{
    if (_services.chat)
        startDetached(reportUnsent(_services.chat->sendVoiceMessage(_peerJid, wav, durationSeconds),
                                   QStringLiteral("Sprachnachricht konnte nicht gesendet werden.")));
}

void ChatDetailPanel::handleFileTap(const QString &url)
{
    openExternal(url);
}

void ChatDetailPanel::handleImageTap(const QString &url)
{
    if (_onImageTap)
        _onImageTap(url);
    else
        setLightboxUrl(url);
}

} // namespace korvelin
