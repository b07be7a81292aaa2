#pragma once
// What the chat panel's files share: its colours and the opening of addresses.

#include <QColor>
#include <QString>

namespace korvelin::chat_panel {

inline const QColor kOrange(0xFF, 0x66, 0x00);
inline const QColor kGrey(0x88, 0x88, 0x88);
inline const QColor kGreen(0x00, 0xFF, 0x41);

// Opening addresses from messages: http and https only.
void openExternal(const QString &url);

} // namespace korvelin::chat_panel
