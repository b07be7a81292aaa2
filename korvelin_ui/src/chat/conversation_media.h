#pragma once
// What was shared in a conversation, sorted for the contact info panel: pictures and videos,
// other files, and links found in text messages, each list newest first. Pure values.

#ifndef Q_MOC_RUN
#include "model/message.h"
#endif

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace korvelin::ui {

struct MediaItem {
    // The message in its display form.
    Message message;
    // The media address as stored, or the link as found.
    QString fileUrl;
    QString fileName;
    std::optional<qint64> fileSize;

    friend bool operator==(const MediaItem &, const MediaItem &) = default;
};

struct ConversationMedia {
    QList<MediaItem> media;
    QList<MediaItem> files;
    QList<MediaItem> links;

    friend bool operator==(const ConversationMedia &, const ConversationMedia &) = default;
};

// "https?://" and then everything up to a blank, "<", ">" or a double quote; lower-case scheme.
[[nodiscard]] const QRegularExpression &kLinkPattern();

[[nodiscard]] ConversationMedia collectConversationMedia(const QList<Message> &messages);

} // namespace korvelin::ui
