#include "common/blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace korvelin::ui {

namespace {

// Box widths whose three passes give the variance of a Gaussian of this sigma.
std::array<int, 3> boxesFor(qreal sigma)
{
    const qreal ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const qreal mIdeal = (12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0);
    const int m = int(std::round(mIdeal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < 3; ++i)
        sizes[i] = i < m ? lower : upper;
    return sizes;
}

// One horizontal box pass of radius r from src to dst (rows of w pixels, 4 channels each).
void boxPass(const quint32 *src, quint32 *dst, int w, int h, int r, bool horizontal)
{
    const int length = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const int step = horizontal ? 1 : w;
    const int lineStep = horizontal ? w : 1;
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        const quint32 *in = src + l * lineStep;
        quint32 *out = dst + l * lineStep;
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            const quint32 px = in[std::clamp(i, 0, length - 1) * step];
            sum[0] += sign * int(px & 0xff);
            sum[1] += sign * int((px >> 8) & 0xff);
            sum[2] += sign * int((px >> 16) & 0xff);
            sum[3] += sign * int((px >> 24) & 0xff);
        };
        for (int i = -r; i <= r; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            out[i * step] = quint32(sum[0] / window) | (quint32(sum[1] / window) << 8)
                | (quint32(sum[2] / window) << 16) | (quint32(sum[3] / window) << 24);
            add(i + r + 1, 1);
            add(i - r, -1);
        }
    }
}

} // namespace

QImage gaussianBlur(const QImage &image, qreal sigma)
{
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0 || src.isNull())
        return src;
    const int w = src.width();
    const int h = src.height();
    std::vector<quint32> a(size_t(w) * size_t(h));
    std::vector<quint32> b(a.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const quint32 *>(src.constScanLine(y)), w, a.begin() + ptrdiff_t(y) * w);
    for (int box : boxesFor(sigma)) {
        const int r = (box - 1) / 2;
        boxPass(a.data(), b.data(), w, h, r, true);
        boxPass(b.data(), a.data(), w, h, r, false);
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    for (int y = 0; y < h; ++y)
        std::copy_n(a.begin() + ptrdiff_t(y) * w, w, reinterpret_cast<quint32 *>(out.scanLine(y)));
    return out;
}

} // namespace korvelin::ui
