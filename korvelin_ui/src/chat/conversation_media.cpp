/*
 * Walks a conversation's messages once and puts each attachment or found link under pictures and
 * videos, other files or links. A stored file address decides first; only a text message without
 * one is searched for links. The three lists are sorted at the end, so the input may come in any
 * order.
 */
#include "chat/conversation_media.h"

#include <algorithm>
#include <cmath>

namespace korvelin::ui {

const QRegularExpression &kLinkPattern()
{
    static const QRegularExpression pattern(QStringLiteral("https?://[^\\s<>\"]+"));
    return pattern;
}

namespace {

std::optional<qint64> wholeSize(const Message &message)
{
    const Json *value = message.metadataValue("fileSize");
    if (!value || !value->is_number())
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    const double d = value->get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    // Cuts the fraction, so 1234.9 gives 1234. The clamp comes before the cast because converting
    // a double outside the range of qint64 is undefined.
    return static_cast<qint64>(std::trunc(std::clamp(d, -9.0e18, 9.0e18)));
}

void newestFirst(QList<MediaItem> &items)
{
    // Stable, so the links of one message keep the order in which they stand in its text.
    std::stable_sort(items.begin(), items.end(), [](const MediaItem &a, const MediaItem &b) {
        return a.message.timestamp() > b.message.timestamp();
    });
}

} // namespace

ConversationMedia collectConversationMedia(const QList<Message> &messages)
{
    ConversationMedia out;
    for (const Message &raw : messages) {
        if (raw.isReaction())
            continue;
        const Message m = raw.forDisplay();
        if (m.isVapor())
            continue;
        const QString url = m.metadataText("fileUrl").value_or(QString());
        if (!url.isEmpty()) {
            QString name = m.metadataText("fileName").value_or(QString());
            // Without a stored name the part after the last slash serves: "a/b.jpg" gives "b.jpg".
            // With no slash lastIndexOf() is -1, so the whole address is kept.
            if (name.isEmpty())
                name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
            MediaItem item{m, url, name, wholeSize(m)};
            if (m.type() == MessageType::image || m.type() == MessageType::video)
                out.media.append(std::move(item));
            else
                out.files.append(std::move(item));
            continue;
        }
        if (m.type() != MessageType::text)
            continue;
        auto it = kLinkPattern().globalMatch(m.body());
        while (it.hasNext()) {
            const QString link = it.next().captured(0);
            out.links.append(MediaItem{m, link, link, std::nullopt});
        }
    }
    newestFirst(out.media);
    newestFirst(out.files);
    newestFirst(out.links);
    return out;
}

} // namespace korvelin::ui
