#pragma once
// The quoted message of a reply: as a bar above the composer (with a close button that cancels
// the reply) or compact inside a bubble, where ReplyPreviewBlock is also used alone when the
// quoted message is not loaded. Views without state; taps leave through callbacks.

#ifndef Q_MOC_RUN
#include "model/message.h"
#endif

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace korvelin::ui {

class ReplyPreviewBlock : public QWidget {
    Q_OBJECT
public:
    ReplyPreviewBlock(std::optional<QString> sender, std::optional<QString> text, std::function<void()> onTap,
                      QWidget *parent = nullptr);
    [[nodiscard]] bool isTappable() const { return static_cast<bool>(_onTap); }
    // The lines shown, top to bottom.
    [[nodiscard]] QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> _onTap;
    QList<QLabel *> _lines;
};

class ReplyPreview : public QWidget {
    Q_OBJECT
public:
    struct Params {
        Message message;
        std::function<void()> onCancel;
        std::function<void()> onTap;
        bool compact = false;
    };
    explicit ReplyPreview(Params params, QWidget *parent = nullptr);

    // The user-name part of the sender, cut to 24 characters and "…".
    static constexpr qsizetype kSenderLength = 24;
    [[nodiscard]] static QString senderLabel(const Message &message);
    // The quoted message's preview, cut to 60 characters and "…".
    [[nodiscard]] static QString previewLine(const Message &message);

    // Only in the bar form with onCancel.
    [[nodiscard]] QToolButton *cancelButton() const { return _cancel; }
    [[nodiscard]] ReplyPreviewBlock *block() const { return _block; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Params _params;
    QToolButton *_cancel = nullptr;
    ReplyPreviewBlock *_block = nullptr;
};

} // namespace korvelin::ui
