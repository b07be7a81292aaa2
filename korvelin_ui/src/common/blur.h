#pragma once
// A Gaussian blur approximated by three box blurs, for the frosted panels.

#include <QImage>

namespace korvelin::ui {

// Returns a blurred copy (format ARGB32_Premultiplied; an Alpha8 picture stays Alpha8, a quarter
// of the work). A sigma of 0 or less returns the picture unchanged.
[[nodiscard]] QImage gaussianBlur(const QImage &image, qreal sigma);

} // namespace korvelin::ui
