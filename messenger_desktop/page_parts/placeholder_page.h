#pragma once
// The page of a route whose screen is not part of this build, and the router's error page for
// a path of no route. Shows the path; "Zurück" closes the page (Router::closePage).

#include <QWidget>

#include <functional>

namespace korvelin {

class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString &location, bool knownRoute, std::function<void()> onBack,
                    QWidget *parent = nullptr);
};

} // namespace korvelin
