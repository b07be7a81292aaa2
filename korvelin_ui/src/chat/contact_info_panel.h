#pragma once
// The panel about the peer that the chat header opens: avatar, name, JID and status, and what was
// shared in the conversation in three tabs (pictures and videos, files, links). A view without
// state of its own beyond the chosen tab; taps leave through the callbacks. The picture tiles
// load through the ImageLoader (not owned).

#ifndef Q_MOC_RUN
#include "chat/conversation_media.h"
#endif

#include <QWidget>

#include <functional>

class QTabBar;
class QStackedWidget;
class QToolButton;
class QGridLayout;

namespace korvelin::ui {

class ImageLoader;

class ContactInfoPanel : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString name;
        QString jid;
        bool online = false;
        QString statusText;
        ConversationMedia media;
        std::function<QString(const QString &)> resolveMediaUrl;
        std::function<QString(qint64)> formatFileSize;
        std::function<void(const QString &url)> onImageTap;
        std::function<void(const QString &url)> onFileTap;
        std::function<void(const QString &link)> onLinkTap;
        std::function<void()> onClose;
        ImageLoader *images = nullptr;
    };
    explicit ContactInfoPanel(Params params, QWidget *parent = nullptr);

    // The available width divided by 108, at least 2 and at most 6.
    [[nodiscard]] static int columnsFor(int width);

    [[nodiscard]] QTabBar *tabBar() const { return _tabs; }
    [[nodiscard]] QStackedWidget *pages() const { return _pages; }
    [[nodiscard]] QToolButton *closeButton() const { return _close; }
    // The picture tiles, in order.
    [[nodiscard]] QList<QWidget *> tiles() const { return _tiles; }
    [[nodiscard]] int galleryColumns() const { return _columns; }
    // The rows of the files and links tabs.
    [[nodiscard]] QList<QWidget *> fileRows() const { return _fileRows; }
    [[nodiscard]] QList<QWidget *> linkRows() const { return _linkRows; }

    [[nodiscard]] QSize sizeHint() const override { return {420, 560}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildGallery();
    QWidget *buildList(const QList<MediaItem> &items, bool links);
    static QWidget *emptyLine(const QString &text);
    void layoutGallery(int width);

    Params _params;
    QTabBar *_tabs;
    QStackedWidget *_pages;
    QToolButton *_close = nullptr;
    QWidget *_gallery = nullptr;
    QGridLayout *_grid = nullptr;
    QList<QWidget *> _tiles;
    int _columns = 0;
    QList<QWidget *> _fileRows;
    QList<QWidget *> _linkRows;
};

} // namespace korvelin::ui
