#include "chat/chat_command.h"
#include "korvelin_test.h"

#include <QTest>

using namespace korvelin::ui;


Q_DECLARE_METATYPE(korvelin::ui::ChatCommandKind)

namespace {
constexpr qint64 kNone = -1;
qint64 mins(qint64 m)
{
    return m * 60 * 1000000;
}
} // namespace

class ChatCommandTest : public QObject {
    Q_OBJECT
private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isCommand");
        QTest::addColumn<ChatCommandKind>("kind");
        QTest::addColumn<QString>("argument");
        using K = ChatCommandKind;
        QTest::newRow("leading blanks") << "  /anruf" << true << K::anruf << "";
        QTest::newRow("upper case word") << "/ANRUF bob" << true << K::anruf << "bob";
        QTest::newRow("tab splits") << "/anruf\tbob" << true << K::anruf << "bob";
        QTest::newRow("no-break space splits") << QStringLiteral("/anruf\u00a0bob") << true << K::anruf << "bob";
        QTest::newRow("ideographic space splits") << QStringLiteral("/suche\u3000x") << true << K::suche << "x";
        QTest::newRow("inner blanks kept") << "/suche  zwei  Wörter " << true << K::suche << "zwei  Wörter";
        QTest::newRow("call") << "/call anna" << true << K::anruf << "anna";
        QTest::newRow("video") << "/video" << true << K::video << "";
        QTest::newRow("still") << "/still 1h" << true << K::still << "1h";
        QTest::newRow("stumm") << "/stumm" << true << K::still << "";
        QTest::newRow("klopf") << "/klopf" << true << K::klopf << "";
        QTest::newRow("klopfen") << "/klopfen" << true << K::klopf << "";
        QTest::newRow("such") << "/such a b" << true << K::suche << "a b";
        QTest::newRow("anheften") << "/anheften" << true << K::anheften << "";
        QTest::newRow("pin") << "/PIN" << true << K::anheften << "";
        QTest::newRow("archiv") << "/archiv" << true << K::archiv << "";
        QTest::newRow("hilfe") << "/hilfe" << true << K::hilfe << "";
        QTest::newRow("help") << "/help me" << true << K::hilfe << "me";
        QTest::newRow("trailing newline") << "/hilfe\n" << true << K::hilfe << "";
        QTest::newRow("double slash") << "//anruf" << false << K::anruf << "";
        QTest::newRow("lone slash") << "/" << false << K::anruf << "";
        QTest::newRow("blank after slash") << "/ anruf" << false << K::anruf << "";
        QTest::newRow("no prefixes") << "/anrufen" << false << K::anruf << "";
        QTest::newRow("prefix of a word") << "/anru" << false << K::anruf << "";
        QTest::newRow("not at the start") << "hallo /anruf" << false << K::anruf << "";
        QTest::newRow("empty") << "" << false << K::anruf << "";
        QTest::newRow("only blanks") << " \t " << false << K::anruf << "";
        QTest::newRow("unknown word") << "/shrug" << false << K::anruf << "";
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(bool, isCommand);
        QFETCH(ChatCommandKind, kind);
        QFETCH(QString, argument);
        const auto command = parseChatCommand(text);
        QCOMPARE(command.has_value(), isCommand);
        if (!command)
            return;
        QCOMPARE(toString(command->kind()), toString(kind));
        QCOMPARE(command->argument(), argument);
        if (kind != ChatCommandKind::still)
            QVERIFY(!command->duration());
    }

    void durations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("bare") << "/still" << kNone;
        QTest::newRow("aus") << "/still aus" << kNone;
        QTest::newRow("OFF") << "/still OFF" << kNone;
        QTest::newRow("bare zero unmutes") << "/still 0" << kNone;
        QTest::newRow("zero minutes is a zero duration") << "/still 0m" << qint64(0);
        QTest::newRow("zero hours") << "/stumm 0h" << qint64(0);
        QTest::newRow("plain count is minutes") << "/still 90" << mins(90);
        QTest::newRow("minutes") << "/still 30m" << mins(30);
        QTest::newRow("blank before unit") << "/still 2 h" << mins(120);
        QTest::newRow("tab before unit") << "/still 2\th" << mins(120);
        QTest::newRow("upper T is a day") << "/still 1T" << mins(24 * 60);
        QTest::newRow("d is a day") << "/still 3d" << mins(3 * 24 * 60);
        QTest::newRow("weeks unknown") << "/still 1w" << kNone;
        QTest::newRow("two words") << "/still 30m bob" << kNone;
        QTest::newRow("negative") << "/still -5" << kNone;
        QTest::newRow("fraction") << "/still 1.5h" << kNone;
        QTest::newRow("two units") << "/still 1hm" << kNone;
        QTest::newRow("arabic-indic digits are not digits") << QStringLiteral("/still \u0665") << kNone;
        QTest::newRow("leading zeros") << "/still 007m" << mins(7);
        // Around the longest mute (ten thousand years), in each unit; beyond it, however far, a
        // count is the longest mute, never an unmute and never a span that overflows the clock.
        const qint64 longest = qint64(longestMuteDuration.count());
        QTest::newRow("longest in days") << "/still 3652425d" << longest;
        QTest::newRow("a day beyond the longest") << "/still 3652426d" << longest;
        QTest::newRow("a day short of the longest") << "/still 3652424t" << longest - mins(24 * 60);
        QTest::newRow("longest in hours") << "/still 87658200h" << longest;
        QTest::newRow("an hour beyond in hours") << "/still 87658201h" << longest;
        QTest::newRow("longest in minutes") << "/still 5259492000" << longest;
        QTest::newRow("a minute beyond in minutes") << "/still 5259492001m" << longest;
        QTest::newRow("largest days 64-bit microseconds hold") << "/still 106751991d" << longest;
        QTest::newRow("days beyond 64-bit microseconds") << "/still 106751992d" << longest;
        QTest::newRow("digits just beyond int64") << "/still 9223372036854775808" << longest;
        QTest::newRow("40 digits") << "/still 1234567890123456789012345678901234567890" << longest;
        QTest::newRow("40 digits hours") << "/still 9999999999999999999999999999999999999999h" << longest;
        QTest::newRow("40 leading zeros") << "/still 00000000000000000000000000000000000000005d"
                                          << mins(5 * 24 * 60);
    }
    void durations()
    {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        const auto command = parseChatCommand(text);
        QVERIFY(command);
        QCOMPARE(toString(command->kind()), toString(ChatCommandKind::still));
        if (micros == kNone)
            QVERIFY2(!command->duration(), qPrintable(command->toString()));
        else {
            QVERIFY(command->duration());
            QCOMPARE(qint64(command->duration()->count()), micros);
        }
    }

    // The duration comes from the whole argument, the target from the part before "--".
    void durationIgnoresTarget()
    {
        const auto command = parseChatCommand(QStringLiteral("/still 30m"));
        QVERIFY(command);
        QCOMPARE(command->ziel(), QStringLiteral("30m"));
        QCOMPARE(qint64(command->duration()->count()), mins(30));
    }

    void targetAndSubject_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ziel");
        QTest::addColumn<QString>("betreff");
        QTest::newRow("both") << "/anruf bob -- Geburtstag" << "bob" << "Geburtstag";
        QTest::newRow("subject only") << "/anruf -- hallo" << "" << "hallo";
        QTest::newRow("empty subject") << "/anruf bob --" << "bob" << "";
        QTest::newRow("first dashes split") << "/anruf a -- b -- c" << "a" << "b -- c";
        QTest::newRow("no dashes") << "/video  bob  " << "bob" << "";
        QTest::newRow("no argument") << "/anruf" << "" << "";
        QTest::newRow("dashes without blanks") << "/anruf bob--x" << "bob" << "x";
    }
    void targetAndSubject()
    {
        QFETCH(QString, text);
        QFETCH(QString, ziel);
        QFETCH(QString, betreff);
        const auto command = parseChatCommand(text);
        QVERIFY(command);
        QCOMPARE(command->ziel(), ziel);
        QCOMPARE(command->betreff(), betreff);
    }

    void diagnosticText()
    {
        const auto command = parseChatCommand(QStringLiteral("/still 2h"));
        QVERIFY(command);
        const QString text = command->toString();
        QVERIFY(text.contains(QStringLiteral("still")));
        QVERIFY(text.contains(QStringLiteral("2h")));
        QVERIFY(text.contains(QString::number(qint64(mins(120)))));
    }
};

KORVELIN_TEST(ChatCommandTest)
#include "chat_command_test.moc"
