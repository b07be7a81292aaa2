#include "real_contact/qr_code_view.h"

#include <QLibrary>
#include <QLoggingCategory>
#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvelin {

namespace {
constexpr unsigned kUtf8Eci = 26;

Q_LOGGING_CATEGORY(lcQr, "korvelin.desktop.qr")

// The functions of the system's libqrencode, bound when the first code is made: only the
// real-contact pages draw codes, and a library the program depended on would be loaded, its
// tables relocated, at every start.
struct QrEncode {
    decltype(&::QRcode_encodeString) encodeString = nullptr;
    decltype(&::QRcode_encodeInput) encodeInput = nullptr;
    decltype(&::QRcode_free) freeCode = nullptr;
    decltype(&::QRinput_new2) newInput = nullptr;
    decltype(&::QRinput_appendECIheader) appendEciHeader = nullptr;
    decltype(&::QRinput_append) append = nullptr;
    decltype(&::QRinput_free) freeInput = nullptr;
};

// Loads `library` and binds the functions into `out`; why not, or empty on success.
QString bind(QLibrary &library, QrEncode &out)
{
    if (!library.load())
        return library.errorString();
    QString error;
    auto resolve = [&](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
        if (!function && error.isEmpty())
            error = library.fileName() + QStringLiteral(" lacks ") + QLatin1String(name);
    };
    resolve(out.encodeString, "QRcode_encodeString");
    resolve(out.encodeInput, "QRcode_encodeInput");
    resolve(out.freeCode, "QRcode_free");
    resolve(out.newInput, "QRinput_new2");
    resolve(out.appendEciHeader, "QRinput_appendECIheader");
    resolve(out.append, "QRinput_append");
    resolve(out.freeInput, "QRinput_free");
    return error;
}

// The library by the major version the program was built against, as the loader would have
// opened it; never unloaded. None, told once, when it or one of its functions is missing.
const QrEncode *qrEncode()
{
    static const std::optional<QrEncode> bound = [] {
        static QLibrary library(QStringLiteral("qrencode"), KORVELIN_QRENCODE_MAJOR);
        QrEncode made;
        const QString error = bind(library, made);
        if (error.isEmpty())
            return std::optional<QrEncode>(made);
        qCWarning(lcQr).noquote() << "QR codes are unavailable:" << error;
        return std::optional<QrEncode>();
    }();
    return bound ? &*bound : nullptr;
}
} // namespace

QString QrMatrix::encoderError(QLibrary &library)
{
    QrEncode unused;
    return bind(library, unused);
}

std::optional<QrMatrix> QrMatrix::encode(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QrEncode *qr = qrEncode();
    if (!qr)
        return std::nullopt;
    const auto freeCode = [qr](QRcode *code) { qr->freeCode(code); };
    const auto freeInput = [qr](QRinput *input) { qr->freeInput(input); };
    const QByteArray bytes = text.toUtf8();
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    std::unique_ptr<QRcode, decltype(freeCode)> code(nullptr, freeCode);
    if (ascii) {
        // Digits and capitals go into the denser modes by themselves.
        code.reset(qr->encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    } else {
        std::unique_ptr<QRinput, decltype(freeInput)> input(qr->newInput(0, QR_ECLEVEL_M), freeInput);
        if (!input || qr->appendEciHeader(input.get(), kUtf8Eci) != 0 ||
            qr->append(input.get(), QR_MODE_8, int(bytes.size()),
                       reinterpret_cast<const unsigned char *>(bytes.constData())) != 0)
            return std::nullopt;
        code.reset(qr->encodeInput(input.get()));
    }
    if (!code)
        return std::nullopt;
    QrMatrix matrix;
    matrix.width = code->width;
    matrix.dark.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

QrCodeView::QrCodeView(const QString &text, int size, QWidget *parent)
    : QWidget(parent), _text(text), _matrix(QrMatrix::encode(text))
{
    setObjectName(QStringLiteral("QrCode"));
    setFixedSize(size, size);
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!_matrix)
        return;
    // Laid out in device pixels: every module covers whole pixels, and what is left over goes
    // into the margin, so no module edge is blurred at any size or ratio.
    const qreal dpr = devicePixelRatioF();
    const int side = int(std::floor(std::min(width(), height()) * dpr));
    const int modules = _matrix->width + 2 * quietZone;
    const int cell = std::max(1, side / modules);
    const int offset = (side - cell * _matrix->width) / 2;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.scale(1 / dpr, 1 / dpr);
    for (int y = 0; y < _matrix->width; ++y)
        for (int x = 0; x < _matrix->width; ++x)
            if (_matrix->at(x, y))
                painter.fillRect(QRect(offset + x * cell, offset + y * cell, cell, cell), moduleColor);
}

} // namespace korvelin
