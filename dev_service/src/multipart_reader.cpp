#include "multipart_reader.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

namespace korvelin::devservice {

QByteArray MultipartReader::boundaryOf(const QByteArray &contentType)
{
    const QList<QByteArray> params = contentType.split(';');
    if (params.isEmpty() || params.first().trimmed().toLower() != "multipart/form-data")
        return {};
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray p = params[i].trimmed();
        if (!p.toLower().startsWith("boundary="))
            continue;
        QByteArray b = p.mid(9);
        if (b.size() >= 2 && b.startsWith('"') && b.endsWith('"'))
            b = b.mid(1, b.size() - 2);
        // RFC 2046: 1 to 70 characters.
        return b.size() <= 70 ? b : QByteArray();
    }
    return {};
}

MultipartReader::MultipartReader(const QByteArray &contentType, Sink sink) : _sink(std::move(sink))
{
    const QByteArray boundary = boundaryOf(contentType);
    if (boundary.isEmpty()) {
        fail("no multipart/form-data boundary");
        return;
    }
    _next = "\r\n--" + boundary;
    // The first delimiter may open the body: as if a line break came before it.
    _buffer = "\r\n";
}

void MultipartReader::fail(const char *why)
{
    _state = State::Failed;
    _error = why;
    _buffer.clear();
}

void MultipartReader::feed(QByteArrayView bytes)
{
    if (_state == State::Failed || _state == State::Epilogue)
        return;
    // Inside a body the bytes go on from where they lie: only what could begin a delimiter is
    // held back, so a file part is not copied on its way.
    const qsizetype hold = _next.size() - 1;
    if (_state == State::Body && _buffer.size() <= hold && bytes.size() >= hold) {
        // A delimiter across what was held back and the new bytes is left to the general way.
        const QByteArray junction = _buffer + bytes.first(hold).toByteArray();
        if (!junction.contains(_next)) {
            if (!_buffer.isEmpty() && _sink.data)
                _sink.data(_buffer);
            _buffer.clear();
            const qsizetype at = bytes.indexOf(_next);
            if (at < 0) {
                if (bytes.size() > hold && _sink.data)
                    _sink.data(bytes.first(bytes.size() - hold));
                _buffer = bytes.last(hold).toByteArray();
                return;
            }
            if (at > 0 && _sink.data)
                _sink.data(bytes.first(at));
            if (_sink.end)
                _sink.end();
            bytes = bytes.sliced(at + _next.size());
            _state = State::DelimiterLine;
        }
    }
    _buffer.append(bytes);
    while (step()) {
    }
}

bool MultipartReader::step()
{
    switch (_state) {
    case State::Preamble: {
        const qsizetype at = _buffer.indexOf(_next);
        if (at < 0) {
            // What comes before the first delimiter is nobody's; only a possible start of it stays.
            _buffer.remove(0, std::max<qsizetype>(0, _buffer.size() - (_next.size() - 1)));
            return false;
        }
        _buffer.remove(0, at + _next.size());
        _state = State::DelimiterLine;
        return true;
    }
    case State::DelimiterLine: {
        if (_buffer.size() < 2)
            return false;
        if (_buffer.startsWith("--")) {
            _state = State::Epilogue;
            _buffer.clear();
            return false;
        }
        const qsizetype eol = _buffer.indexOf("\r\n");
        // Transport padding up to the line break (a carriage return at the end may begin it).
        const qsizetype padding = eol >= 0 ? eol : _buffer.size() - (_buffer.endsWith('\r') ? 1 : 0);
        for (qsizetype i = 0; i < padding; ++i)
            if (_buffer[i] != ' ' && _buffer[i] != '\t') {
                fail("a delimiter followed by something other than a line break");
                return false;
            }
        if (eol < 0) {
            if (_buffer.size() > 256)
                fail("a delimiter line without an end");
            return false;
        }
        if (++_parts > maxParts) {
            fail("too many parts");
            return false;
        }
        _buffer.remove(0, eol + 2);
        _state = State::Headers;
        return true;
    }
    case State::Headers: {
        // No header at all: the empty line at once.
        qsizetype end = -1;
        qsizetype skip = 0;
        if (_buffer.startsWith("\r\n")) {
            end = 0;
            skip = 2;
        } else if (_buffer.size() < 2) {
            return false;
        } else {
            end = _buffer.indexOf("\r\n\r\n");
            skip = 4;
        }
        if (end < 0) {
            if (_buffer.size() > maxHeaderBytes)
                fail("part headers over 8 KiB");
            return false;
        }
        if (end > maxHeaderBytes) {
            fail("part headers over 8 KiB");
            return false;
        }
        PartHead part;
        for (const QByteArray &line : _buffer.left(end).split('\n')) {
            const QByteArray l = line.trimmed();
            const QByteArray lower = l.toLower();
            if (lower.startsWith("content-type:"))
                part.contentType = l.mid(13).trimmed();
            if (lower.startsWith("content-disposition:")) {
                static const QRegularExpression name(QStringLiteral("(?:^|;)\\s*name=\"([^\"]*)\""));
                static const QRegularExpression file(QStringLiteral("filename=\"([^\"]*)\""));
                const QString d = QString::fromUtf8(l.mid(20));
                part.name = name.match(d).captured(1).toUtf8();
                part.fileName = file.match(d).captured(1).toUtf8();
            }
        }
        _buffer.remove(0, end + skip);
        _state = State::BodyStart;
        if (_sink.begin)
            _sink.begin(part);
        return true;
    }
    case State::BodyStart: {
        // The headers' empty line followed at once by the next delimiter: a part without the
        // line break that ends a body (the negative-length part).
        const QByteArrayView delimiter = QByteArrayView(_next).sliced(2);
        const qsizetype n = std::min(_buffer.size(), delimiter.size());
        if (QByteArrayView(_buffer).first(n) != delimiter.first(n)) {
            _state = State::Body;
            return true;
        }
        if (n == delimiter.size()) {
            fail("part headers followed at once by the next delimiter");
            return false;
        }
        return false;
    }
    case State::Body: {
        const qsizetype at = _buffer.indexOf(_next);
        if (at < 0) {
            // All but what could be the start of a delimiter goes on.
            const qsizetype ready = _buffer.size() - (_next.size() - 1);
            if (ready > 0) {
                if (_sink.data)
                    _sink.data(QByteArrayView(_buffer).first(ready));
                _buffer.remove(0, ready);
            }
            return false;
        }
        if (at > 0 && _sink.data)
            _sink.data(QByteArrayView(_buffer).first(at));
        if (_sink.end)
            _sink.end();
        _buffer.remove(0, at + _next.size());
        _state = State::DelimiterLine;
        return true;
    }
    case State::Epilogue:
    case State::Failed:
        return false;
    }
    return false;
}

} // namespace korvelin::devservice
