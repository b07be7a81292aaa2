/*
 * Copies the text to the clipboard and repeats it in full in a green notice raised from the origin
 * widget, so the user sees what was copied.
 */
#include "services/platform/share_sheet.h"

#include "common/notice_bar.h"
#include "theme/app_theme.h"

#include <QClipboard>
#include <QGuiApplication>

namespace korvelin {

void ClipboardShareSheet::shareText(const QString &text, QWidget *origin)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    ui::NoticeBar::show(origin, QStringLiteral("In die Zwischenablage kopiert: ") + text,
                        ui::AppColors::onlineGreen);
}

} // namespace korvelin
