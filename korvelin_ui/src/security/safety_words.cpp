/*
 * Turns the certificate fingerprints of two peers into four German words that both sides can
 * compare. A fingerprint is first taken out of each session description, then both are brought to
 * one spelling, put in a fixed order, joined and hashed with SHA-256; the first four digest bytes
 * each pick a word from a table of 256. Because of the ordering, it does not matter which side
 * calls its own fingerprint local. A missing fingerprint shows up as an empty string and ends in
 * an empty word list. Nothing is kept between calls, but both peers need the same table and the
 * same steps to see the same words.
 */
#include "security/safety_words.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace korvelin::ui {

namespace {
// German alphabetical order with the umlauts sorted as their base letters; the stored order is
// what counts, not the rule.
constexpr std::array<const char *, 256> kWoerter{
    // 0-15
    "Abend",
    "Acker",
    "Adler",
    "Ahorn",
    "Akte",
    "Alpen",
    "Ameise",
    "Amsel",
    "Anker",
    "Apfel",
    "Arbeit",
    "Arzt",
    "Asche",
    "Atem",
    "Auge",
    "Auto",
    // 16-31
    "Bach",
    "Backe",
    "Bahn",
    "Balken",
    "Ball",
    "Banane",
    "Bank",
    "Bart",
    "Bauer",
    "Baum",
    "Beere",
    "Berg",
    "Besen",
    "Bett",
    "Biene",
    "Bild",
    // 32-47
    "Birne",
    "Blatt",
    "Blei",
    "Blume",
    "Boden",
    "Bogen",
    "Bohne",
    "Boot",
    "Brief",
    "Brot",
    "Bruder",
    "Buch",
    "Burg",
    "Butter",
    "Dach",
    "Damm",
    // 48-63
    "Daumen",
    "Decke",
    "Diele",
    "Distel",
    "Donner",
    "Dorf",
    "Dose",
    "Drache",
    "Draht",
    "Dünger",
    "Ecke",
    "Eiche",
    "Eimer",
    "Eisen",
    "Elch",
    "Ente",
    // 64-79
    "Erbse",
    "Erde",
    "Esel",
    "Essig",
    "Eule",
    "Fabrik",
    "Faden",
    "Fahne",
    "Falke",
    "Farbe",
    "Faust",
    "Feder",
    "Feld",
    "Fenster",
    "Ferse",
    "Feuer",
    // 80-95
    "Fisch",
    "Flasche",
    "Fliege",
    "Floss",
    "Flügel",
    "Fluss",
    "Forelle",
    "Frage",
    "Frosch",
    "Frucht",
    "Fuchs",
    "Funke",
    "Gabel",
    "Garten",
    "Gasse",
    "Geige",
    // 96-111
    "Geist",
    "Gerste",
    "Glocke",
    "Gras",
    "Griff",
    "Grotte",
    "Gurke",
    "Gürtel",
    "Hafen",
    "Hafer",
    "Hagel",
    "Hahn",
    "Haken",
    "Halle",
    "Hammer",
    "Hand",
    // 112-127
    "Hase",
    "Haube",
    "Haus",
    "Heide",
    "Hemd",
    "Herbst",
    "Herd",
    "Himmel",
    "Hirsch",
    "Hobel",
    "Höhle",
    "Holz",
    "Honig",
    "Horn",
    "Hügel",
    "Hummel",
    // 128-143
    "Hund",
    "Hütte",
    "Igel",
    "Insel",
    "Jacke",
    "Jäger",
    "Kabel",
    "Käfer",
    "Kaffee",
    "Kamin",
    "Kamm",
    "Kanne",
    "Karte",
    "Käse",
    "Kasten",
    "Katze",
    // 144-159
    "Kegel",
    "Keller",
    "Kerze",
    "Kessel",
    "Kette",
    "Kiefer",
    "Kiesel",
    "Kirsche",
    "Kissen",
    "Klee",
    "Knoten",
    "Koffer",
    "Kohle",
    "Korb",
    "Korn",
    "Krähe",
    // 160-175
    "Kran",
    "Kreide",
    "Kreis",
    "Krone",
    "Krug",
    "Küche",
    "Kugel",
    "Kuh",
    "Kürbis",
    "Küste",
    "Lampe",
    "Land",
    "Lanze",
    "Laterne",
    "Laub",
    "Leder",
    // 176-191
    "Leiter",
    "Lerche",
    "Leuchte",
    "Linde",
    "Lippe",
    "Löffel",
    "Löwe",
    "Luchs",
    "Luft",
    "Lupe",
    "Mandel",
    "Mantel",
    "Markt",
    "Mauer",
    "Maus",
    "Meer",
    // 192-207
    "Mehl",
    "Messer",
    "Metall",
    "Möhre",
    "Mond",
    "Moos",
    "Motor",
    "Mühle",
    "Münze",
    "Muschel",
    "Nabel",
    "Nadel",
    "Nagel",
    "Nebel",
    "Nelke",
    "Nest",
    // 208-223
    "Netz",
    "Niete",
    "Nudel",
    "Nuss",
    "Obst",
    "Ofen",
    "Onkel",
    "Orgel",
    "Otter",
    "Palme",
    "Panzer",
    "Papier",
    "Pappel",
    "Pfad",
    "Pfanne",
    "Pfeife",
    // 224-239
    "Pferd",
    "Pflaume",
    "Pilz",
    "Platte",
    "Pudel",
    "Pulver",
    "Quelle",
    "Rabe",
    "Rad",
    "Rahmen",
    "Rakete",
    "Rasen",
    "Ratte",
    "Raupe",
    "Regen",
    "Reifen",
    // 240-255
    "Reis",
    "Riegel",
    "Riese",
    "Rinde",
    "Ring",
    "Rippe",
    "Roggen",
    "Rose",
    "Rost",
    "Rübe",
    "Rücken",
    "Ruder",
    "Sache",
    "Sattel",
    "Säge",
    "Salbe",
};

const QLatin1String kPrefix("a=fingerprint:");
} // namespace

// Hands out the table itself, not a copy; it lives as long as the program. A word's position is
// the byte value that selects it.
const std::array<const char *, 256> &SafetyWords::woerter()
{
    return kWoerter;
}

// Returns the second field of the first fingerprint line that has one: "a=fingerprint:sha-256
// AB:CD" splits into "sha-256" and "AB:CD", and "AB:CD" is returned with its colons. The algorithm
// name is dropped, so it never enters the words.
QString SafetyWords::fingerprintAusSdp(const QString &sdp)
{
    if (sdp.isNull())
        return {};
    // "\r\n" stands first so that it counts as one line break, not two.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &raw : sdp.split(lineEnd)) {
        const QString line = raw.trimmed();
        // The match is case-sensitive, but blanks before the prefix are already trimmed.
        if (!line.startsWith(kPrefix))
            continue;
        // A blank right after the prefix gives an empty first field; both peers read the same
        // text from the same description, so they still agree.
        const QStringList parts = line.mid(kPrefix.size()).split(blanks);
        // A line with a single field is passed over and the search goes on.
        if (parts.size() >= 2)
            return parts[1];
    }
    return {};
}

// Makes spellings of the same fingerprint equal: " ab:cd " becomes "ABCD". Blanks inside the text
// stay, and a text of colons alone becomes empty.
QString SafetyWords::normalisiere(const QString &fingerprint)
{
    return fingerprint.trimmed().toUpper().remove(QLatin1Char(':'));
}

QStringList SafetyWords::fromFingerprints(const QString &local, const QString &remote)
{
    QString a = normalisiere(local);
    QString b = normalisiere(remote);
    // Checked after normalising, so input of only blanks or colons also gives no words.
    if (a.isEmpty() || b.isEmpty())
        return {};
    // By UTF-16 code unit, so both sides put them in the same order.
    if (QString::compare(b, a, Qt::CaseSensitive) < 0)
        std::swap(a, b);
    // The separator keeps the boundary between the two in the hashed text: "AB" with "C" differs
    // from "A" with "BC".
    const QByteArray digest =
        QCryptographicHash::hash((a + QLatin1Char('|') + b).toUtf8(), QCryptographicHash::Sha256);
    QStringList words;
    // The cast matters where char is signed: byte 0xFF would index at -1, but as 255 it picks
    // "Salbe"; 0x10 picks "Bach". Equal bytes give the same word twice.
    for (int i = 0; i < 4; ++i)
        words << QString::fromUtf8(kWoerter[static_cast<unsigned char>(digest[i])]);
    return words;
}

} // namespace korvelin::ui
