#pragma once
// A scrolling column of conversation rows whose cost follows the screen: it holds what every row
// shows (a small value per conversation) but makes row widgets only for the rows in or next to
// the viewport, and on new rows it remakes only those whose value changed. A list of a thousand
// conversations therefore costs the widgets of a screenful, and a change notification that
// touches one conversation remakes one row.
//
// Rows are the interface kit's pieces (the conversation row, the archive row) made by the owner's
// factory; between two rows runs a 1 px separator. A row whose value changed but that can show the
// new value in place (the owner's updater says so) keeps its widget, which paints itself again;
// the view paints its separators again only when rows came, went or moved. The view keeps no
// service. GUI thread only.

#include "chat/conversation_list.h"
#include "model/conversation.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>

#include <functional>
#include <vector>

namespace korvelin {

// What one row of a conversation list shows.
struct ConversationRowData {
    enum class Kind { conversation, archiveTile, leaveArchive };
    Kind kind = Kind::conversation;
    // Identity in the list (the row keeps its widget across a change of order).
    QString key;
    Conversation conversation;
    bool selected = false;
    bool online = false;
    bool pinned = false;
    bool muted = false;
    ui::ConversationBadges badges;
    // The archive row's figures.
    int archivedCount = 0;
    int archivedUnread = 0;

    [[nodiscard]] int height() const;
    // Whether a row made for `other` would show the same: the conversation's name, activity,
    // unread count, typing flag and last message, and every other field.
    [[nodiscard]] bool showsSameAs(const ConversationRowData &other) const;
};

class ConversationListView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    using RowFactory = std::function<QWidget *(const ConversationRowData &row, QWidget *parent)>;
    // Hands a made row the new value of its item; false when the row cannot show it in place and
    // must be made anew (then nothing of it may have changed).
    using RowUpdater = std::function<bool(QWidget *widget, const ConversationRowData &row)>;

    explicit ConversationListView(RowFactory factory, QWidget *parent = nullptr);
    ConversationListView(RowFactory factory, RowUpdater updater, QWidget *parent = nullptr);
    ~ConversationListView() override;

    // The rows in order. Rows in view whose value changed are updated in place where the updater
    // can, else made anew; the others keep their widget and move to their new place.
    void setRows(QList<ConversationRowData> rows);
    [[nodiscard]] const QList<ConversationRowData> &rows() const { return _rows; }

    // The row's widget while it is made (in or near the viewport), else none.
    [[nodiscard]] QWidget *rowWidget(const QString &key) const;
    // The made rows, in list order.
    [[nodiscard]] QList<QWidget *> madeRows() const;
    // How many row widgets the view has made so far, and how many it updated in place.
    [[nodiscard]] int rowsMade() const { return _made; }
    [[nodiscard]] int rowsUpdated() const { return _updated; }
    // The row's place in the list's own coordinates (scrolling not applied).
    [[nodiscard]] QRect rowRect(int index) const;
    [[nodiscard]] int contentHeight() const;
    // Scrolls so the row is in view.
    void ensureVisible(int index);

    // The fill behind the rows; transparent lets the parent show through.
    void setBackground(const QColor &color);
    // Rows made beyond each edge of the viewport, so a short scroll shows made rows.
    static constexpr int overscan = 2;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Made {
        QPointer<QWidget> widget;
        ConversationRowData data;
    };
    // `placesChanged`: the rows' places (or the scroll position) may differ from the last layout,
    // so the separators are painted again.
    void layoutRows(bool placesChanged);
    void updateScrollRange();
    void retire(QWidget *widget);
    [[nodiscard]] int rowAt(int y) const;

    RowFactory _factory;
    RowUpdater _updater;
    QList<ConversationRowData> _rows;
    // Top of each row, and one entry more: the list's height.
    std::vector<int> _tops{0};
    QHash<QString, Made> _madeRows;
    int _made = 0;
    int _updated = 0;
    QColor _background = Qt::transparent;
};

} // namespace korvelin
