#include "screens/chat/chat_panel.h"

#include "screens/chat/chat_panel_support.h"
#include "services/background_jobs.h"
#include "services/file_upload_service_base.h"
#include "services/platform/file_picker.h"
#include "services/platform/image_picker.h"
#include "util/async.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

// Attachments and voice messages: "Bild", "Video" and "Datei" through the pickers, the recorded
// voice message, and what a tap on a file or a picture in a bubble does.

namespace korvelin {

using namespace chat_panel;

namespace {

using AttachmentKind = ChatDetailPanel::AttachmentKind;

const QString kAttachmentNotSent = QStringLiteral("Anhang konnte nicht gesendet werden.");

QString attachmentTooLarge()
{
    return QStringLiteral("Anhang ist zu groß (höchstens ")
        + QString::number(FileUploadServiceBase::largestUpload / (1024 * 1024)) + QStringLiteral(" MB).");
}

// A picked file as read on a worker thread.
struct PickedFile {
    enum class Outcome { read, unreadable, tooLarge };
    Outcome outcome = Outcome::unreadable;
    QByteArray bytes;
};

// Runs off the window's thread: a file of gigabytes would stall the window while it is read, and
// then not fit into memory. Its size is looked at before anything is read, and no more than one
// chunk past the bound is ever held (a file may grow meanwhile, a device has no size).
PickedFile readPickedFile(const QString &path, qint64 bound)
{
    PickedFile out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    if (file.size() > bound) {
        out.outcome = PickedFile::Outcome::tooLarge;
        return out;
    }
    constexpr qint64 chunk = 1 << 20;
    QByteArray bytes;
    bytes.reserve(file.size());
    for (;;) {
        const QByteArray part = file.read(chunk);
        if (part.isEmpty())
            break;
        bytes.append(part);
        if (bytes.size() > bound) {
            out.outcome = PickedFile::Outcome::tooLarge;
            return out;
        }
    }
    if (file.error() != QFileDevice::NoError)
        return out;
    out.outcome = PickedFile::Outcome::read;
    out.bytes = std::move(bytes);
    return out;
}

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
    // The file goes for the account that picked it, and for no other signed in meanwhile.
    const std::optional<QString> account = _services.chat ? _services.chat->currentUserJid() : std::nullopt;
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
    // The job and its future are named here: g++ 12 destroys a temporary that sits in a co_await
    // expression twice.
    const QString picked = *path;
    auto job = [picked] { return readPickedFile(picked, FileUploadServiceBase::largestUpload); };
    QFuture<PickedFile> reading = QtConcurrent::run(&backgroundJobs(), std::move(job));
    const PickedFile file = co_await reading;
    if (!self)
        co_return;
    if (!_services.chat || _services.chat->currentUserJid() != account)
        co_return;
    switch (file.outcome) {
    case PickedFile::Outcome::tooLarge:
        zeigeHinweis(attachmentTooLarge());
        co_return;
    case PickedFile::Outcome::unreadable:
        zeigeHinweis(kAttachmentNotSent);
        co_return;
    case PickedFile::Outcome::read:
        break;
    }
    handleSendFile(peer, file.bytes, QFileInfo(picked).fileName(), mimeTypeFor(kind));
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
