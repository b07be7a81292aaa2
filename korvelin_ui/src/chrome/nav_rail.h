#pragma once
// The narrow column at the window's left edge: one square button per destination and, at its
// foot, the badge of the signed-in account. It keeps no state; taps leave through onTap.

#include "common/icons.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace korvelin::ui {

struct NavRailDestination {
    IconKind icon;
    IconKind selectedIcon;
    QString label;
    bool selected = false;
    std::function<void()> onTap;
};

class NavRailItem : public QAbstractButton {
    Q_OBJECT
public:
    explicit NavRailItem(NavRailDestination destination, QWidget *parent = nullptr);
    [[nodiscard]] const NavRailDestination &destination() const { return _destination; }
    [[nodiscard]] QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    NavRailDestination _destination;
};

class NavRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int railWidth = 72;

    NavRail(std::vector<NavRailDestination> destinations, const QString &accountName, QWidget *parent = nullptr);

    [[nodiscard]] QList<NavRailItem *> items() const { return _items; }
    [[nodiscard]] QWidget *accountBadge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<NavRailItem *> _items;
    QWidget *_badge = nullptr;
};

} // namespace korvelin::ui
