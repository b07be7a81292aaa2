#pragma once
// What the real-contact, mood-code and QR share pages share: the bar at their top with the back
// arrow and the title, the scrolling column below it, and where a page's "Chat" leads.

#include <QString>

#include <functional>

class QScrollArea;
class QWidget;

namespace korvelin {

class Router;

// The bar: a back arrow (`backName` its object name) that runs `onBack`, and the title in orange.
[[nodiscard]] QWidget *pageTitleBar(const QString &title, const QString &backName,
                                    std::function<void()> onBack);

// A page's own ground, page black, under everything it shows.
void setPageGround(QWidget *page);

// A vertically scrolling, transparent column around `content`.
[[nodiscard]] QScrollArea *scrollingColumn(QWidget *content);

// A page's "Chat": the conversation with `jid` becomes the main window's selection, and the window
// shows the main screen, whether the page was laid over it or reached by a replacing go.
void openChatFromPage(Router &router, const QString &jid);

} // namespace korvelin
