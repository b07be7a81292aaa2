#pragma once
// HTTP/1.1 answers read off the bytes of a raw connection, for tests and benchmarks that write
// their requests by hand.

#include <QByteArray>

#include <optional>

namespace korvelin::testing {

struct RawHttpAnswer {
    int status = 0;
    QByteArray head; // up to and including its empty line
    QByteArray body;
};

// Takes the first whole answer off the front of `bytes`, by its Content-Length, the interim
// "100 Continue" answers before it dropped; none while it is not all there.
inline std::optional<RawHttpAnswer> takeHttpAnswer(QByteArray &bytes)
{
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QByteArray head = bytes.left(end + 4);
        if (head.startsWith("HTTP/1.1 100 ")) {
            bytes.remove(0, end + 4);
            continue;
        }
        qint64 length = 0;
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (bytes.size() < end + 4 + length)
            return std::nullopt;
        RawHttpAnswer answer{head.mid(9, 3).toInt(), head, bytes.mid(end + 4, length)};
        bytes.remove(0, end + 4 + length);
        return answer;
    }
}

} // namespace korvelin::testing
