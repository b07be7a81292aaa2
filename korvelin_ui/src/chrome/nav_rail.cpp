/*
 * Lays out a column of square buttons from a list of destinations, with a stretch that pushes the
 * account badge to the bottom. The destination data alone decides which button is selected: a
 * click puts the checked state back to that data and then calls onTap. A new selection therefore
 * shows once items are built from new data, not through the click itself.
 */
#include "chrome/nav_rail.h"

#include "common/avatar_tile.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace korvelin::ui {

NavRailItem::NavRailItem(NavRailDestination destination, QWidget *parent)
    : QAbstractButton(parent), _destination(std::move(destination))
{
    setFixedSize(48, 48);
    setCursor(Qt::PointingHandCursor);
    setToolTip(_destination.label);
    setAccessibleName(_destination.label);
    // Screen readers learn "selected" from the checked state of a checkable button.
    setCheckable(true);
    setChecked(_destination.selected);
    // Qt toggles a checkable button before it emits clicked. Setting the state back undoes that:
    // an unselected item that just became checked is unchecked again before onTap runs.
    connect(this, &QAbstractButton::clicked, this, [this] {
        setChecked(_destination.selected);
        // Calling an empty std::function would throw, so a destination without onTap is skipped.
        if (_destination.onTap)
            _destination.onTap();
    });
}

void NavRailItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, 48, 48);
    // Pressed wins over hovered, and hovered over resting. The opacity goes 0.12, 0.16, 0.24 for a
    // selected item and 0, 0.05, 0.12 for the others.
    QColor fill = _destination.selected ? AppColors::withOpacity(AppColors::accentOrange, 0.12) : Qt::transparent;
    if (isDown())
        fill = AppColors::withOpacity(AppColors::accentOrange, _destination.selected ? 0.24 : 0.12);
    else if (underMouse())
        fill = AppColors::withOpacity(AppColors::accentOrange, _destination.selected ? 0.16 : 0.05);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(square, AppShape::tileRadius, AppShape::tileRadius);
    // Centres the 22 px icon in the 48 px square: (48 - 22) / 2 = 13.
    const QRectF iconRect(13, 13, 22, 22);
    if (_destination.selected)
        paintIcon(p, iconRect, _destination.selectedIcon, AppColors::accentOrange);
    else
        paintIcon(p, iconRect, _destination.icon, AppColors::textGrey);
}

NavRail::NavRail(std::vector<NavRailDestination> destinations, const QString &accountName, QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(railWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 12, 0, 12);
    col->setSpacing(0);
    for (auto &d : destinations) {
        auto *item = new NavRailItem(std::move(d), this);
        // Spacing before and after every item puts 8 px between neighbours.
        col->addSpacing(4);
        col->addWidget(item, 0, Qt::AlignHCenter);
        col->addSpacing(4);
        _items.push_back(item);
    }
    col->addStretch(1);
    col->addSpacing(4);

    _badge = new QWidget(this);
    // The full name goes into the tooltip and accessible name because the visible label may be
    // shortened.
    const QString who = QStringLiteral("Angemeldet als ") + accountName;
    _badge->setToolTip(who);
    _badge->setAccessibleName(who);
    auto *badge = new QVBoxLayout(_badge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(4);
    // The tile needs neither an image loader nor a child widget, as the icon is its content.
    auto *avatar = new AvatarTile({.size = 36,
                                   .name = std::nullopt,
                                   .imageUrl = std::nullopt,
                                   .backgroundColor = AppColors::accentOrange,
                                   .foregroundColor = QColor(Qt::white),
                                   .icon = IconKind::person},
                                  nullptr, nullptr, _badge);
    badge->addWidget(avatar, 0, Qt::AlignHCenter);
    auto *name = new QLabel(_badge);
    name->setTextFormat(Qt::PlainText);
    const QFont font = AppTheme::textStyle(9, QFont::Bold);
    name->setFont(font);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::accentOrange)));
    name->setAlignment(Qt::AlignHCenter);
    name->setFixedWidth(64);
    // QLabel does not shorten text itself. The name is measured with the label's own font and
    // fixed width, so these must change together; 64 px leaves 4 px on either side of the rail.
    name->setText(QFontMetrics(font).elidedText(accountName, Qt::ElideRight, 64));
    name->setObjectName(QStringLiteral("accountName"));
    // The badge carries the label; its parts are not read separately.
    name->setAccessibleName(QString());
    badge->addWidget(name, 0, Qt::AlignHCenter);
    col->addWidget(_badge, 0, Qt::AlignHCenter);
}

void NavRail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::deepBlack);
}

} // namespace korvelin::ui
