#pragma once
// A persona: a named profile variant with a colour and a status line, of which exactly one is
// current at any time (PersonaService). An immutable value; the rules of the create page that
// depend only on typed text live here too.

#include <QList>
#include <QRgb>
#include <QString>

namespace korvelin {

class Persona {
public:
    Persona(QString id, QString name, QRgb color, QString status)
        : _id(std::move(id)), _name(std::move(name)), _color(color), _status(std::move(status))
    {
    }

    [[nodiscard]] const QString &id() const { return _id; }
    [[nodiscard]] const QString &name() const { return _name; }
    // ARGB, as QColor::fromRgba takes it.
    [[nodiscard]] QRgb color() const { return _color; }
    [[nodiscard]] const QString &status() const { return _status; }

    friend bool operator==(const Persona &, const Persona &) = default;

    // "Arbeit", "Familie", "Freunde" (ids "arbeit", "familie", "freunde"), each time new.
    [[nodiscard]] static QList<Persona> defaultPersonas();
    // The eight colours the create page offers, in its order; the first is its initial choice.
    [[nodiscard]] static const QList<QRgb> &predefinedColors();

    // The create page's preview letter: the first character of the text as typed (not trimmed),
    // upper-cased; "?" for an empty text.
    [[nodiscard]] static QString previewInitial(const QString &typed);
    // Whether the create page may save a persona with this typed name (not blank once trimmed).
    [[nodiscard]] static bool canSave(const QString &typedName);

private:
    QString _id;
    QString _name;
    QRgb _color;
    QString _status;
};

} // namespace korvelin
