/*
 * Builds timestamps, messages and word lists from short arguments, so that a test states only what
 * it is about. The messages are addressed to one fixed account, of text type and delivered;
 * notices differ by their metadata. The overloads taking a plain character id convert it and
 * forward to the QString ones.
 */
#pragma once
// Small helpers shared by the kit's tests: a fixed time zone and message builders.

#include "scoped_time_zone.h"
#include "model/conversation.h"
#include "model/message.h"
#include "util/timestamp.h"

#include <QStringList>

#include <cstdlib>
#include <ctime>
#include <string>

namespace korvelin::ui::testing {

using korvelin::testing::ScopedTimeZone;

// The fields must form a valid time, since the result is dereferenced without a check.
inline Timestamp utcAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0)
{
    return *Timestamp::fromFields(y, mo, d, h, mi, s, us, true);
}

inline Timestamp localAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0)
{
    return *Timestamp::fromFields(y, mo, d, h, mi, s, us, false);
}

inline Message textMessage(const QString &id, const QString &from, Timestamp at, const QString &body = QString())
{
    // An empty body is replaced: id m1 gives "text m1", so a message with an empty text can't be
    // built here.
    return Message(MessageFields{.id = id,
                                 .fromJid = from,
                                 .toJid = QStringLiteral("me@korvelin.local"),
                                 .body = body.isEmpty() ? QStringLiteral("text ") + id : body,
                                 .type = MessageType::text,
                                 .timestamp = at,
                                 .status = MessageStatus::delivered});
}

inline Message noticeMessage(const QString &id, const QString &from, Timestamp at, const Json &system,
                             const QString &body = QStringLiteral("notice"))
{
    // The caller's value goes one level down, under the key "system", so it is passed without that
    // wrapper.
    Json meta = Json::object();
    meta["system"] = system;
    return Message(MessageFields{.id = id,
                                 .fromJid = from,
                                 .toJid = QStringLiteral("me@korvelin.local"),
                                 .body = body,
                                 .type = MessageType::text,
                                 .timestamp = at,
                                 .status = MessageStatus::delivered,
                                 .metadata = meta});
}

inline Message textMessage(const char *id, const QString &from, Timestamp at, const QString &body = QString())
{
    return textMessage(QString::fromUtf8(id), from, at, body);
}

inline Message noticeMessage(const char *id, const QString &from, Timestamp at, const Json &system,
                             const QString &body = QStringLiteral("notice"))
{
    return noticeMessage(QString::fromUtf8(id), from, at, system, body);
}

// "a b c" as a list of texts.
inline QStringList words(const char *text)
{
    // Runs of blanks and blanks at the ends add no entries: "a  b " gives two, and an empty text
    // gives an empty list.
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace korvelin::ui::testing
