#pragma once
// The rows of the chat timeline that are not message bubbles: the day label, the unread divider
// and system notices. Each carries its visible text as its accessible name.

// moc cannot parse the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "util/timestamp.h"
#endif

#include <QWidget>

#include <optional>

class QLabel;

namespace korvelin::ui {

class DateSeparator : public QWidget {
    Q_OBJECT
public:
    explicit DateSeparator(const Timestamp &day, const Clock &clock = SystemClock::instance(),
                           QWidget *parent = nullptr);
    // "Heute", "Gestern", or the local date as 05.03.2024 (also for days after today).
    [[nodiscard]] static QString labelFor(const Timestamp &day, const Clock &clock = SystemClock::instance());
    [[nodiscard]] QString label() const { return _label; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _label;
};

class UnreadDivider : public QWidget {
    Q_OBJECT
public:
    explicit UnreadDivider(int count, QWidget *parent = nullptr);
    // "Ungelesene Nachrichten" below 1, "1 ungelesene Nachricht", "n ungelesene Nachrichten".
    [[nodiscard]] static QString labelFor(int count);
    [[nodiscard]] QString label() const { return _label; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _label;
};

class SystemNotice : public QWidget {
    Q_OBJECT
public:
    // The text comes from the chat engine or a peer and is shown as plain text.
    SystemNotice(const QString &text, const std::optional<QString> &kind, QWidget *parent = nullptr);

    enum class Look { device, knock, info };
    // Exact kinds only: "Knock" is an ordinary notice.
    [[nodiscard]] static Look lookFor(const std::optional<QString> &kind);
    [[nodiscard]] Look look() const { return _look; }
    [[nodiscard]] QColor color() const;
    [[nodiscard]] QColor borderColor() const;
    [[nodiscard]] QLabel *textLabel() const { return _text; }

private:
    Look _look;
    QLabel *_text;
};

} // namespace korvelin::ui
