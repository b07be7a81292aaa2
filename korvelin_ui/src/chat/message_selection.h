#pragma once
// The chat view's multi-selection: which messages are selected, what may be done with them, the
// text that copying them produces, and the bar that replaces the chat header meanwhile.
//
// MessageSelection is an immutable value; the chat panel holds the current one and replaces it on
// every change. Nothing here has an effect of its own: the bar's actions leave through callbacks.

#ifndef Q_MOC_RUN
#include "model/message.h"
#endif

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace korvelin::ui {

class MessageSelection {
public:
    // The shared empty selection.
    MessageSelection();
    [[nodiscard]] static const MessageSelection &empty();

    // In the order in which they were added.
    [[nodiscard]] const QStringList &ids() const { return _d->ids; }
    [[nodiscard]] qsizetype length() const { return _d->ids.size(); }
    [[nodiscard]] bool isActive() const { return !_d->ids.isEmpty(); }
    [[nodiscard]] bool contains(const QString &id) const { return _d->lookup.contains(id); }

    // A copy without the id when it is selected, else with it added at the end.
    [[nodiscard]] MessageSelection toggle(const QString &id) const;
    // The selected messages in the list's order (not the order of selection).
    [[nodiscard]] QList<Message> resolve(const QList<Message> &messages) const;
    // Without the ids that no message of the list has. When every id is still there the answer
    // is this very selection (isSameInstance), so the chat panel can tell that nothing changed.
    [[nodiscard]] MessageSelection retainExisting(const QList<Message> &messages) const;

    [[nodiscard]] bool isSameInstance(const MessageSelection &other) const { return _d == other._d; }

    // The same ids, in any order.
    friend bool operator==(const MessageSelection &a, const MessageSelection &b);

private:
    struct Data {
        QStringList ids;
        QSet<QString> lookup;
    };
    explicit MessageSelection(QStringList ids);
    std::shared_ptr<const Data> _d;
};

// Independent of the order of the ids, so equal selections hash alike.
[[nodiscard]] size_t qHash(const MessageSelection &selection, size_t seed = 0);
// "MessageSelection(3)": the number of ids only, never the ids.
QDebug operator<<(QDebug debug, const MessageSelection &selection);

struct SelectionCapabilities {
    bool canDelete = false;
    bool canForward = false;
    bool canCopy = false;

    // At most this many messages are forwarded at once.
    static constexpr qsizetype maxForward = 30;

    // All false.
    [[nodiscard]] static const SelectionCapabilities &none();
    [[nodiscard]] static SelectionCapabilities of(const QList<Message> &messages,
                                                  const std::function<bool(const Message &)> &isMine);

    friend bool operator==(const SelectionCapabilities &, const SelectionCapabilities &) = default;
};

// One message: its preview text alone. Several: one line each, "[HH:MM] sender: preview", the
// time in local time, joined by line breaks.
[[nodiscard]] QString selectionCopyText(const QList<Message> &messages,
                                        const std::function<QString(const Message &)> &senderLabel);

class SelectionAppBar : public QWidget {
    Q_OBJECT
public:
    struct Params {
        int count = 0;
        SelectionCapabilities capabilities;
        std::function<void()> onClear;
        std::function<void()> onDelete;
        std::function<void()> onForward;
        std::function<void()> onCopy;
    };
    explicit SelectionAppBar(Params params, QWidget *parent = nullptr);
    // A rebuild with new parameters; the title is announced when its text changes.
    void setParams(Params params);

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QLabel *title() const { return _title; }
    [[nodiscard]] QToolButton *clearButton() const { return _clear; }
    [[nodiscard]] QToolButton *copyButton() const { return _copy; }
    [[nodiscard]] QToolButton *forwardButton() const { return _forward; }
    [[nodiscard]] QToolButton *deleteButton() const { return _delete; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void apply();

    Params _params;
    QLabel *_title;
    QToolButton *_clear;
    QToolButton *_copy;
    QToolButton *_forward;
    QToolButton *_delete;
};

} // namespace korvelin::ui
