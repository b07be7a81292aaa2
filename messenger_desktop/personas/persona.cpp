/*
 * Holds the starting personas, the colour choices and the text rules that the create page applies
 * to a typed name.
 */
#include "personas/persona.h"

#include <QTextBoundaryFinder>

namespace korvelin {

QList<Persona> Persona::defaultPersonas()
{
    return {
        Persona(QStringLiteral("arbeit"), QStringLiteral("Arbeit"), 0xFF2196F3, QStringLiteral("Am Arbeiten")),
        Persona(QStringLiteral("familie"), QStringLiteral("Familie"), 0xFF4CAF50, QStringLiteral("Familienzeit")),
        Persona(QStringLiteral("freunde"), QStringLiteral("Freunde"), 0xFF9C27B0, QStringLiteral("Mit Freunden")),
    };
}

const QList<QRgb> &Persona::predefinedColors()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<QRgb> colors{0xFFFF6600, 0xFF2196F3, 0xFF4CAF50, 0xFF9C27B0,
                                    0xFFE91E63, 0xFF00BCD4, 0xFFFFEB3B, 0xFF795548};
    return colors;
}

QString Persona::previewInitial(const QString &typed)
{
    if (typed.isEmpty())
        return QStringLiteral("?");
    // One character as a reader sees it: an emoji or a letter with its accent stays whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, typed);
    // For "e" followed by a combining accent the boundary is 2, so both code units are kept.
    // Without a boundary the result is -1, and one unit is taken instead.
    const qsizetype end = graphemes.toNextBoundary();
    return typed.left(end > 0 ? end : 1).toUpper();
}

bool Persona::canSave(const QString &typedName)
{
    return !typedName.trimmed().isEmpty();
}

} // namespace korvelin
