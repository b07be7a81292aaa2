/*
 * Shows a name as a QR code and as text, with a button that passes it on as a message. The
 * constructor builds all widgets once from _username, and nothing here changes the name later. A
 * click runs share(), which takes its text from shareText() and gives it to the ShareSheet. The
 * code on screen holds the name alone, without the prefix of that message.
 */
#include "real_contact/qr_share_screen.h"

#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "real_contact/qr_code_view.h"
#include "services/platform/share_sheet.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

// The body must read _username: the parameter has been moved from by then.
QrShareScreen::QrShareScreen(QString username, ShareSheet &share, std::function<void()> onClose,
                             QWidget *parent)
    : QWidget(parent), _username(std::move(username)), _share(share), _onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("QrShareScreen"));
    setPageGround(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(pageTitleBar(QStringLiteral("QR-Teilen"), QStringLiteral("QrShareBack"), [this] {
        if (_onClose)
            _onClose();
    }));

    auto *column = new QVBoxLayout;
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    column->addStretch(1);
    column->addWidget(plainLabel(QStringLiteral("Teilen Sie Ihren Benutzernamen"), AppTheme::textStyle(16),
                                 AppColors::textGrey),
                      0, Qt::AlignHCenter);
    // The name exactly as it is, without any prefix.
    auto *qr = new QrCodeView(_username, 200);
    // Replaces the name "QrCode" that the view gives itself. At 200 pixels and ratio 1, a code 21
    // modules wide gets cells of 200 / (21 + 2 * 4) = 6 pixels and starts at (200 - 6 * 21) / 2 =
    // 37.
    qr->setObjectName(QStringLiteral("QrShareCode"));
    column->addWidget(new GlassPanel(qr, {.borderColor = AppColors::accentOrange,
                                          .glowColor = AppColors::accentOrange,
                                          .padding = QMargins(16, 16, 16, 16)}),
                      0, Qt::AlignHCenter);
    QLabel *name = plainLabel(_username, AppTheme::textStyle(24, QFont::Bold), AppColors::accentOrange);
    name->setObjectName(QStringLiteral("QrShareName"));
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto *button = new QPushButton(QStringLiteral("Teilen"));
    button->setObjectName(QStringLiteral("QrShareButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AppTheme::textStyle(15, QFont::Bold));
    button->setIcon(makeIcon(IconKind::share, QColor(Qt::black), 18));
    button->setIconSize(QSize(18, 18));
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: #000000; border: none; border-radius: 8px;"
                       " padding: 12px 28px; }")
            .arg(AppColors::css(AppColors::accentOrange)));
    connect(button, &QPushButton::clicked, this, &QrShareScreen::share);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    outer->addLayout(column, 1);
}

// The name "anna" gives "My username: anna"; an empty name leaves the prefix alone, as nothing
// here tests for it.
QString QrShareScreen::shareText() const
{
    return QStringLiteral("My username: ") + _username;
}

void QrShareScreen::share()
{
    _share.shareText(shareText(), this);
}

} // namespace korvelin
