#pragma once
// A whole row of a settings panel that can be tapped: an optional leading control, a title with
// an optional line below it, and an optional trailing control (a switch, a chooser). Tapping
// anywhere emits clicked(); a control of the row that is a button reports its own clicks. The
// feature pages share it (parental controls, ghost mode, undo send).

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QLabel;

namespace korvelin {

class SettingRow : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString subtitle READ subtitle)
public:
    struct Look {
        QString title;
        QString subtitle;
        QColor titleColor;
        QColor subtitleColor;
    };
    explicit SettingRow(const Look &look, QWidget *parent = nullptr);

    void setLeading(QWidget *widget);
    void setTrailing(QWidget *widget);
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QLabel *subtitleLabel() const { return _subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_subtitle = nullptr;
    QWidget *_leading = nullptr;
    QWidget *_trailing = nullptr;
};

} // namespace korvelin
