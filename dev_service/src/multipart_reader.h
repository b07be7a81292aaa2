#pragma once
// A multipart/form-data body read as it arrives: each part's headers, then its bytes handed on
// piece by piece, so that a file part goes to disk without the body being held whole.
//
// The body is malformed, and the reader fails, when a delimiter line is broken, a part's headers
// exceed their bound or are followed at once by the next delimiter (no empty line and body
// between them), there are too many parts, or the closing delimiter never comes.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace korvelin::devservice {

class MultipartReader {
public:
    struct PartHead {
        QByteArray name;
        QByteArray fileName;
        QByteArray contentType;
    };
    struct Sink {
        std::function<void(const PartHead &)> begin;
        std::function<void(QByteArrayView)> data;
        std::function<void()> end;
    };
    static constexpr qsizetype maxHeaderBytes = 8 * 1024;
    static constexpr int maxParts = 100;

    // `contentType`: the request's. Anything but multipart/form-data with a boundary is no form.
    MultipartReader(const QByteArray &contentType, Sink sink);

    void feed(QByteArrayView bytes);

    // The request named a boundary.
    [[nodiscard]] bool isForm() const { return !_next.isEmpty(); }
    // The closing delimiter came and nothing before it was malformed.
    [[nodiscard]] bool isComplete() const { return _state == State::Epilogue; }
    [[nodiscard]] bool failed() const { return _state == State::Failed; }
    [[nodiscard]] const char *error() const { return _error; }

    // The boundary of a Content-Type, or empty.
    [[nodiscard]] static QByteArray boundaryOf(const QByteArray &contentType);

private:
    enum class State { Preamble, DelimiterLine, Headers, BodyStart, Body, Epilogue, Failed };
    void fail(const char *why);
    // Works through _buffer as far as it can; false when it needs more bytes.
    bool step();

    Sink _sink;
    QByteArray _next; // CRLF "--" boundary
    QByteArray _buffer;
    State _state = State::Preamble;
    int _parts = 0;
    const char *_error = nullptr;
};

} // namespace korvelin::devservice
