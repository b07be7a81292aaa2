#pragma once
// Short texts that peers choose (a display name, a file name, a file's type, a call's reason) are
// bounded by nothing but the frame they came in, and the window measures them at every paint:
// laid out whole, one of megabytes holds the window for seconds. They are shown cut to a bound
// that no honest one reaches (a file name of the file system is at most 255 bytes), with "…" at
// the cut; what the peer sent is kept as it came.

#ifndef Q_MOC_RUN
#include "model/message.h"
#endif

#include <QString>

namespace korvelin::ui {

inline constexpr qsizetype kShownCutLength = 256;

[[nodiscard]] inline QString shownCut(const QString &text, qsizetype max = kShownCutLength)
{
    return Message::previewForReply(text, max);
}

} // namespace korvelin::ui
