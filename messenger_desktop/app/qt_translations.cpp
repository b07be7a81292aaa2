/*
 * Loads one named translation catalogue and installs it for the whole application, handing back
 * the translator only if both steps succeed.
 */
#include "app/qt_translations.h"

#include "app/app_logging.h"

#include <QCoreApplication>
#include <QTranslator>

namespace korvelin {

QTranslator *installQtGermanTexts(QCoreApplication &app, const QString &folder)
{
    auto *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qt_de"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        qCWarning(lcApp).noquote() << QStringLiteral(
                                          "DesktopApp: Qt's German texts are not in %1; the toolkit's "
                                          "dialogs stay English")
                                          .arg(folder);
        // The translator is already a child of the application and would otherwise stay until that
        // ends.
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace korvelin
