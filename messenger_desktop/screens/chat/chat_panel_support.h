#pragma once
// What the chat panel's files share: the opening of addresses.

#include <QString>

namespace korvelin::chat_panel {

// Opening addresses from messages: http and https only.
void openExternal(const QString &url);

} // namespace korvelin::chat_panel
