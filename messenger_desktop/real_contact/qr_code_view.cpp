#include "real_contact/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvelin {

namespace {
constexpr unsigned kUtf8Eci = 26;

struct QrCodeFree {
    void operator()(QRcode *code) const { QRcode_free(code); }
};
struct QrInputFree {
    void operator()(QRinput *input) const { QRinput_free(input); }
};
} // namespace

std::optional<QrMatrix> QrMatrix::encode(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    std::unique_ptr<QRcode, QrCodeFree> code;
    if (ascii) {
        // Digits and capitals go into the denser modes by themselves.
        code.reset(QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    } else {
        std::unique_ptr<QRinput, QrInputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
        if (!input || QRinput_appendECIheader(input.get(), kUtf8Eci) != 0 ||
            QRinput_append(input.get(), QR_MODE_8, int(bytes.size()),
                           reinterpret_cast<const unsigned char *>(bytes.constData())) != 0)
            return std::nullopt;
        code.reset(QRcode_encodeInput(input.get()));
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
