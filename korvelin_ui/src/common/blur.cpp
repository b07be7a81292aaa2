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
    const qreal mIdeal =
        (12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0);
    const int m = int(std::round(mIdeal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < 3; ++i)
        sizes[i] = i < m ? lower : upper;
    return sizes;
}

// One box pass of radius r from src to dst along rows (horizontal) or columns, for pixels of four
// 8-bit channels (quint32) or of one (quint8).
template <typename Pixel> void boxPass(const Pixel *src, Pixel *dst, int w, int h, int r, bool horizontal)
{
    constexpr int channels = int(sizeof(Pixel));
    const int length = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const int step = horizontal ? 1 : w;
    const int lineStep = horizontal ? w : 1;
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        const Pixel *in = src + l * lineStep;
        Pixel *out = dst + l * lineStep;
        int sum[channels] = {};
        auto add = [&](int i, int sign) {
            const quint32 px = in[std::clamp(i, 0, length - 1) * step];
            for (int c = 0; c < channels; ++c)
                sum[c] += sign * int((px >> (8 * c)) & 0xff);
        };
        for (int i = -r; i <= r; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            quint32 px = 0;
            for (int c = 0; c < channels; ++c)
                px |= quint32(sum[c] / window) << (8 * c);
            out[i * step] = Pixel(px);
            add(i + r + 1, 1);
            add(i - r, -1);
        }
    }
}

template <typename Pixel> QImage blurAs(const QImage &src, qreal sigma, QImage::Format format)
{
    const int w = src.width();
    const int h = src.height();
    std::vector<Pixel> a(size_t(w) * size_t(h));
    std::vector<Pixel> b(a.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const Pixel *>(src.constScanLine(y)), w, a.begin() + ptrdiff_t(y) * w);
    for (int box : boxesFor(sigma)) {
        const int r = (box - 1) / 2;
        boxPass(a.data(), b.data(), w, h, r, true);
        boxPass(b.data(), a.data(), w, h, r, false);
    }
    QImage out(w, h, format);
    out.setDevicePixelRatio(src.devicePixelRatio());
    for (int y = 0; y < h; ++y)
        std::copy_n(a.begin() + ptrdiff_t(y) * w, w, reinterpret_cast<Pixel *>(out.scanLine(y)));
    return out;
}

} // namespace

QImage gaussianBlur(const QImage &image, qreal sigma)
{
    if (image.format() == QImage::Format_Alpha8)
        return sigma <= 0 || image.isNull() ? image : blurAs<quint8>(image, sigma, QImage::Format_Alpha8);
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0 || src.isNull())
        return src;
    return blurAs<quint32>(src, sigma, QImage::Format_ARGB32_Premultiplied);
}

} // namespace korvelin::ui
