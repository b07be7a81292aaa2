#pragma once
// The QR codes of the real-contact, mood-code and share pages: a text's UTF-8 bytes encoded by
// libqrencode, drawn as dark square modules on a white ground, each module a whole number of
// device pixels so that the code stays sharp at any size and pixel ratio. View state only.

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLibrary;

namespace korvelin {

// The modules of one QR code, row by row, true for dark.
struct QrMatrix {
    int width = 0;
    QList<bool> dark;

    [[nodiscard]] bool at(int x, int y) const { return dark[qsizetype(y) * width + x]; }
    // None for an empty text or one too long for any QR code. A text beyond ASCII is marked as
    // UTF-8 (extended channel 26), so readers take its bytes as UTF-8 rather than Latin-1. None as
    // well where the system's libqrencode cannot be opened (told once in the log).
    [[nodiscard]] static std::optional<QrMatrix> encode(const QString &text);

    // Why `library` cannot serve as the encoder (it does not load, or lacks one of the functions
    // the encoding calls); empty when it can. It is left loaded.
    [[nodiscard]] static QString encoderError(QLibrary &library);
};

class QrCodeView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    // Light modules around the code, as readers expect.
    static constexpr int quietZone = 4;
    static inline const QColor moduleColor = QColor::fromRgba(0xFF0D0D0D);

    // A square of `size` pixels; an empty or unencodable text shows the white ground only.
    QrCodeView(const QString &text, int size, QWidget *parent = nullptr);

    [[nodiscard]] const QString &text() const { return _text; }
    [[nodiscard]] const std::optional<QrMatrix> &matrix() const { return _matrix; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    std::optional<QrMatrix> _matrix;
};

} // namespace korvelin
