// The toolkit's own parts in German once the program's start-up has installed Qt's catalogue:
// the standard buttons, the file chooser and a text field's context menu; and a missing
// catalogue, which leaves them English and breaks nothing.

#include "app/qt_translations.h"

#include "korvelin_test.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <functional>
#include <memory>

using namespace korvelin;

Q_DECLARE_METATYPE(std::function<QString()>)

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QString standardButton(QDialogButtonBox::StandardButton which)
{
    QDialogButtonBox box(which);
    return box.button(which)->text();
}

// The first entry of a text field's own context menu, without its shortcut.
QString contextMenuFirstEntry()
{
    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    return menu->actions().constFirst()->text().section(QLatin1Char('\t'), 0, 0);
}

// The toolkit's own file chooser (the one a desktop without a portal shows).
QString fileChooserButton(QDialogButtonBox::StandardButton which)
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    return buttons && buttons->button(which) ? buttons->button(which)->text() : s("<no button>");
}

// Undoes the installation when the case ends, so the other cases of the executable see Qt as
// it comes.
struct Installed {
    QTranslator *translator;
    ~Installed()
    {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

} // namespace

class QtTranslationsTest : public QObject {
    Q_OBJECT
private slots:
    void toolkitPartsSpeakGerman_data()
    {
        QTest::addColumn<std::function<QString()>>("shown");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::newRow("standard button Cancel")
            << std::function<QString()>([] { return standardButton(QDialogButtonBox::Cancel); })
            << s("Cancel") << s("Abbrechen");
        QTest::newRow("standard button Close")
            << std::function<QString()>([] { return standardButton(QDialogButtonBox::Close); }) << s("Close")
            << s("Schließen");
        QTest::newRow("file chooser's Open")
            << std::function<QString()>([] { return fileChooserButton(QDialogButtonBox::Open); })
            << s("&Open") << s("&Öffnen");
        QTest::newRow("file chooser's Cancel")
            << std::function<QString()>([] { return fileChooserButton(QDialogButtonBox::Cancel); })
            << s("Cancel") << s("Abbrechen");
        QTest::newRow("text field's context menu")
            << std::function<QString()>(contextMenuFirstEntry) << s("&Undo") << s("&Rückgängig");
    }
    void toolkitPartsSpeakGerman()
    {
        QFETCH(std::function<QString()>, shown);
        QFETCH(QString, english);
        QFETCH(QString, german);
        QCOMPARE(shown(), english);
        {
            const Installed installed{installQtGermanTexts(*qApp)};
            QVERIFY(installed.translator);
            QCOMPARE(shown(), german);
        }
        QCOMPARE(shown(), english);
    }

    void aMissingCatalogueLeavesTheToolkitEnglish()
    {
        const QTemporaryDir empty;
        QVERIFY(empty.isValid());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(s("Qt's German texts are not in .*stay English")));
        const Installed installed{installQtGermanTexts(*qApp, empty.path())};
        QVERIFY(!installed.translator);
        QCOMPARE(standardButton(QDialogButtonBox::Cancel), s("Cancel"));
        QCOMPARE(qApp->findChildren<QTranslator *>().size(), 0);
    }
};

KORVELIN_TEST(QtTranslationsTest)
#include "qt_translations_test.moc"
