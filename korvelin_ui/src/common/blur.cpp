#include "common/blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

// The rounded-down mean of a window of 8-bit values, sum / window, as a multiplication and a shift.
// Exact for windows of up to 257 pixels, whose sums stay below 2^16: rounding the factor up adds
// less than 2^-16 to a quotient whose fraction is at most 1 - 1/window. Wider windows divide.
class WindowMean {
public:
    explicit WindowMean(int window)
        : _window(window), _factor((std::uint64_t(1) << kShift) / std::uint64_t(window) + 1)
    {
    }
    [[nodiscard]] std::uint32_t operator()(int sum) const
    {
        if (_window > kExactUpTo)
            return std::uint32_t(sum / _window);
        return std::uint32_t((std::uint64_t(sum) * _factor) >> kShift);
    }

private:
    static constexpr int kShift = 32;
    static constexpr int kExactUpTo = 257;
    int _window;
    std::uint64_t _factor;
};

// One box pass of radius r from src to dst along each row: every output value is the mean of the
// window of 2r + 1 pixels around it, channel by channel, the row's end pixels standing in for what
// lies beyond. Only the windows at the row's ends look up where they start and end.
template <typename Pixel> void horizontalPass(const Pixel *src, Pixel *dst, int w, int h, int r)
{
    constexpr int channels = int(sizeof(Pixel));
    const WindowMean mean(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        const auto *in = reinterpret_cast<const std::uint8_t *>(src + ptrdiff_t(y) * w);
        auto *out = reinterpret_cast<std::uint8_t *>(dst + ptrdiff_t(y) * w);
        int sum[channels] = {};
        auto at = [&](int i, int c) { return int(in[std::clamp(i, 0, w - 1) * channels + c]); };
        for (int i = -r; i <= r; ++i)
            for (int c = 0; c < channels; ++c)
                sum[c] += at(i, c);
        // Windows that reach past an end, and those that lie inside the row.
        const int inside = std::max(0, std::min(w, w - r - 1) - std::min(w, r));
        const int firstInside = std::min(w, r);
        auto step = [&](int i, bool clamped) {
            for (int c = 0; c < channels; ++c) {
                out[i * channels + c] = std::uint8_t(mean(sum[c]));
                sum[c] += clamped ? at(i + r + 1, c) - at(i - r, c)
                                  : int(in[(i + r + 1) * channels + c]) - int(in[(i - r) * channels + c]);
            }
        };
        int i = 0;
        for (; i < firstInside; ++i)
            step(i, true);
        for (; i < firstInside + inside; ++i)
            step(i, false);
        for (; i < w; ++i)
            step(i, true);
    }
}

// The same along each column. The columns' windows move down together, a row at a time, so the
// picture is read row by row as it lies in memory instead of a pixel from every row per column.
template <typename Pixel> void verticalPass(const Pixel *src, Pixel *dst, int w, int h, int r)
{
    constexpr int channels = int(sizeof(Pixel));
    const WindowMean mean(2 * r + 1);
    const int n = w * channels;
    std::vector<int> sums(size_t(n), 0);
    // A row's channels, one after the other.
    auto bytes = [&](int row) {
        return reinterpret_cast<const std::uint8_t *>(src + ptrdiff_t(std::clamp(row, 0, h - 1)) * w);
    };
    for (int i = -r; i <= r; ++i) {
        const std::uint8_t *in = bytes(i);
        for (int k = 0; k < n; ++k)
            sums[k] += in[k];
    }
    for (int y = 0; y < h; ++y) {
        auto *out = reinterpret_cast<std::uint8_t *>(dst + ptrdiff_t(y) * w);
        for (int k = 0; k < n; ++k)
            out[k] = std::uint8_t(mean(sums[k]));
        const std::uint8_t *entering = bytes(y + r + 1);
        const std::uint8_t *leaving = bytes(y - r);
        for (int k = 0; k < n; ++k)
            sums[k] += int(entering[k]) - int(leaving[k]);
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
        horizontalPass(a.data(), b.data(), w, h, r);
        verticalPass(b.data(), a.data(), w, h, r);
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
