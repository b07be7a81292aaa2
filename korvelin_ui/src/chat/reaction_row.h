#pragma once
// The reactions under a message bubble: one chip per emoji with its count, in the order in which
// each emoji first occurs, the own reaction marked. A tap on a quick reaction's chip reports it.

#ifndef Q_MOC_RUN
#include "model/message.h"
#include "model/signal_reaction.h"
#endif

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace korvelin::ui {

class ReactionChip : public QAbstractButton {
    Q_OBJECT
public:
    // A reaction is one emoji: a longer text (a peer's, kept from before reactions had a bound)
    // is shown cut to this many characters, since the chip measures it at every paint.
    static constexpr qsizetype kShownEmojiLength = 32;

    ReactionChip(QString emoji, int count, bool mine, std::function<void()> onTap, QWidget *parent = nullptr);
    [[nodiscard]] QString emoji() const { return _emoji; }
    [[nodiscard]] int count() const { return _count; }
    [[nodiscard]] bool mine() const { return _mine; }
    [[nodiscard]] bool hovered() const { return _hovered; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString _emoji;
    int _count;
    bool _mine;
    bool _hovered = false;
    QVariantAnimation *_fade;
};

class ReactionRow : public QWidget {
    Q_OBJECT
public:
    ReactionRow(const Message &message, const QString &ownJid, std::function<void(SignalReaction)> onReactionTap,
                QWidget *parent = nullptr);
    [[nodiscard]] QList<ReactionChip *> chips() const { return _chips; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Flows the chips onto further lines, 4 px apart; answers the height used.
    int place(int width, bool apply) const;
    QList<ReactionChip *> _chips;
};

} // namespace korvelin::ui
