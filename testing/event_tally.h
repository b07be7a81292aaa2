#pragma once
// Counts the events of one type an object gets while the tally lives (paint events unless told
// otherwise), and for paint events the pixels they cover. It may outlive the object it watches,
// and the object it.

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRect>

namespace korvelin::testing {

class EventTally final : public QObject {
public:
    explicit EventTally(QObject *watched, QEvent::Type type = QEvent::Paint) : _type(type)
    {
        watched->installEventFilter(this);
    }
    int count = 0;
    // Paint events: the pixels of their regions, each event's counted apart.
    qint64 pixels = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != _type)
            return false;
        ++count;
        if (event->type() == QEvent::Paint)
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                pixels += qint64(r.width()) * r.height();
        return false;
    }

private:
    QEvent::Type _type;
};

} // namespace korvelin::testing
