#pragma once
// Qt's own texts in German: the standard buttons, the file chooser, the text fields' context
// menus and the toolkit's about box. The program speaks German whatever the system's locale, so
// the toolkit's catalogue is chosen by name, not by the locale. GUI thread, once at start-up.

#include <QLibraryInfo>
#include <QString>

class QCoreApplication;
class QTranslator;

namespace korvelin {

// Loads Qt's German catalogue ("qt_de", which brings the catalogues of the modules with it) from
// `folder` and installs it on `app`. Returns the translator, a child of `app`, or none (logged)
// when the catalogue is missing: then the toolkit's parts stay English and nothing else changes.
QTranslator *installQtGermanTexts(QCoreApplication &app,
                                  const QString &folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

} // namespace korvelin
