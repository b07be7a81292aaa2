#pragma once
// A dark framed box with a small grey label above a time in large bold orange digits ("VON",
// "BIS"); the whole box can be tapped, and its frame turns orange under the pointer. The
// parental time window and the new event's times use it.

#include <QAbstractButton>
#include <QString>

namespace korvelin {

class TimeBox : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString time READ time)
public:
    TimeBox(const QString &label, const QString &time, QWidget *parent = nullptr);

    [[nodiscard]] QString time() const { return _time; }
    void setTime(const QString &time);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _label;
    QString _time;
};

} // namespace korvelin
