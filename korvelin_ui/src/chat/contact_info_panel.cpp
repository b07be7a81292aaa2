/*
 * Builds the panel once in its constructor: a header row, a tab bar and a stack whose pages match
 * the tabs by index. A picture tile picks its state from its address, may start a load, and
 * repaints when the answer arrives. The gallery reports its width on every resize, and
 * layoutGallery() turns that into columns and tile size, so the same tiles are rearranged rather
 * than rebuilt. The row handlers reach the callbacks through the panel, which therefore has to
 * outlive its rows.
 */
#include "chat/contact_info_panel.h"

#include "chat/bubble_bodies.h"
#include "chat/chat_glyphs.h"
#include "common/avatar_tile.h"
#include "common/image_loader.h"
#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin::ui {

namespace {


// One square of the gallery.
class MediaTile : public QWidget {
public:
    // Decides what is painted and where a tap goes. placeholder and link are final once the
    // constructor has set them; loading turns into picture or broken when the loader answers.
    enum class State { placeholder, loading, picture, broken, link };

    MediaTile(const MediaItem &item, const QString &url, ImageLoader *images, std::function<void(const QString &)> onTap,
              std::function<void(const QString &)> onLink, QWidget *parent)
        : QWidget(parent), _url(url), _onTap(std::move(onTap)), _onLink(std::move(onLink))
    {
        setAccessibleName(item.fileName);
        setProperty("korvelinTileState", 0);
        // Without an address there is nothing to load or open: the tile returns before the hand
        // cursor is set, and both mouse handlers pass its clicks to the base class.
        if (_url.isEmpty()) {
            _state = State::placeholder;
            return;
        }
        setCursor(Qt::PointingHandCursor);
        const QUrl address(_url);
        // With no loader, or one that declines the address, the tile offers the address itself:
        // the tool tip shows it, and a tap goes to _onLink instead of _onTap.
        if (!images || !images->accepts(address)) {
            _state = State::link;
            setToolTip(_url);
            return;
        }
        // Set before the call, so that an answer given during load() is not overwritten with
        // loading afterwards.
        _state = State::loading;
        images->load(address, this, [this](std::optional<QImage> image) {
            if (image && !image->isNull()) {
                _image = std::move(*image);
                _state = State::picture;
            } else {
                _state = State::broken;
            }
            update();
        });
    }
    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int w) const override { return w; }
    [[nodiscard]] QSize sizeHint() const override { return {100, 100}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), AppShape::controlRadius, AppShape::controlRadius);
        p.setClipPath(clip);
        p.fillRect(rect(), AppColors::deepBlack);
        // The glyph box takes 36 % of the shorter side and is centred: a 100 by 100 tile gets a 36
        // pixel box at (32, 32).
        const qreal icon = std::min(width(), height()) * 0.36;
        const QRectF box((width() - icon) / 2, (height() - icon) / 2, icon, icon);
        switch (_state) {
        case State::placeholder:
            paintChatGlyph(p, box, ChatGlyph::imageMissing, AppColors::textGrey);
            break;
        case State::broken:
            paintChatGlyph(p, box, ChatGlyph::brokenImage, AppColors::alertRed);
            break;
        case State::link:
            paintChatGlyph(p, box, ChatGlyph::link, AppColors::infoCyan);
            break;
        case State::picture:
            paintCover(p, QRectF(rect()), _image);
            break;
        case State::loading:
            break;
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press makes Qt deliver the matching release here. The base class ignores
        // the event, which lets it travel on to the parent.
        if (event->button() == Qt::LeftButton && !_url.isEmpty())
            event->accept();
        else
            QWidget::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || _url.isEmpty() || !rect().contains(event->position().toPoint()))
            return QWidget::mouseReleaseEvent(event);
        event->accept();
        // Tiles still loading or broken take the image callback just as finished pictures do; an
        // unset callback makes the tap do nothing.
        if (_state == State::link) {
            if (_onLink)
                _onLink(_url);
        } else if (_onTap) {
            _onTap(_url);
        }
    }

private:
    QString _url;
    std::function<void(const QString &)> _onTap;
    std::function<void(const QString &)> _onLink;
    State _state = State::placeholder;
    QImage _image;
};

// A row of the files and links tabs.
class ListRow : public QWidget {
public:
    ListRow(ChatGlyph glyph, const QString &title, const QString &subtitle, std::function<void()> onTap,
            QWidget *parent)
        : QWidget(parent), _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(16);
        auto *icon = new QLabel(this);
        icon->setPixmap(chatGlyphPixmap(glyph, AppColors::accentOrange, 22, devicePixelRatioF()));
        row->addWidget(icon);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        _title = plainLabel(title, AppTheme::textStyle(13), AppColors::accentOrange, this);
        // Ignored lets the layout make the title narrower than its text. Otherwise a long link
        // could set the minimum width of the row and push the list beyond the visible area.
        _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(_title);
        if (!subtitle.isEmpty()) {
            _subtitle = plainLabel(subtitle, AppTheme::textStyle(11), AppColors::textGrey, this);
            column->addWidget(_subtitle);
        }
        row->addLayout(column, 1);
        setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
    }
    [[nodiscard]] QString title() const { return _title->text(); }
    [[nodiscard]] QString subtitle() const { return _subtitle ? _subtitle->text() : QString(); }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The tap counts on release inside the row, so dragging off before letting go cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
    QLabel *_title;
    QLabel *_subtitle = nullptr;
};

// A QGridLayout does not reflow its columns by itself, so the new width is handed to the panel
// after every resize. The callback is called without a check and must not be empty.
class GalleryArea : public QWidget {
public:
    explicit GalleryArea(std::function<void(int)> onWidth) : _onWidth(std::move(onWidth)) {}

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        _onWidth(width());
    }

private:
    std::function<void(int)> _onWidth;
};

} // namespace

int ContactInfoPanel::columnsFor(int width)
{
    // The division rounds down before the limits apply: 420 gives 3, 100 gives 0 and is raised to
    // 2, 1000 gives 9 and is cut to 6.
    return std::clamp(width / 108, 2, 6);
}

ContactInfoPanel::ContactInfoPanel(Params params, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _tabs(new QTabBar(this)), _pages(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());

    // Refers to the member, because the params argument has already been moved from.
    const auto &m = _params.media;
    // Tabs and pages must be added in the same order, since the connection below passes the tab
    // index straight to the stack.
    _tabs->addTab(QStringLiteral("Medien ") + QString::number(m.media.size()));
    _tabs->addTab(QStringLiteral("Dateien ") + QString::number(m.files.size()));
    _tabs->addTab(QStringLiteral("Links ") + QString::number(m.links.size()));
    _tabs->setExpanding(true);
    _tabs->setDrawBase(false);
    _tabs->setFont(AppTheme::textStyle(13));
    // The transparent border of an unselected tab takes the same 2 pixels as the coloured one, so
    // the captions do not shift when the selection changes.
    _tabs->setStyleSheet(QStringLiteral("QTabBar::tab { color: %1; background: transparent; padding: 10px;"
                                        " border-bottom: 2px solid transparent; }"
                                        "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; }")
                             .arg(AppColors::css(AppColors::textGrey), AppColors::css(AppColors::accentOrange)));
    layout->addWidget(_tabs);

    _pages->addWidget(buildGallery());
    _pages->addWidget(buildList(m.files, false));
    _pages->addWidget(buildList(m.links, true));
    layout->addWidget(_pages, 1);
    connect(_tabs, &QTabBar::currentChanged, _pages, &QStackedWidget::setCurrentIndex);
}

QWidget *ContactInfoPanel::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 8, 12);
    row->setSpacing(12);
    auto *avatar = new AvatarTile({.size = 56,
                                   .name = _params.name,
                                   .imageUrl = std::nullopt,
                                   .backgroundColor = AppColors::withOpacity(AppColors::accentOrange, 0.16)});
    row->addWidget(new AvatarTileWithStatus(avatar, _params.online, AppColors::surface, header));
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *name = plainLabel(_params.name, AppTheme::textStyle(17, QFont::Bold), AppColors::accentOrange, header);
    name->setObjectName(QStringLiteral("name"));
    column->addWidget(name);
    auto *jid = plainLabel(_params.jid, AppTheme::textStyle(11), AppColors::textGrey, header);
    jid->setObjectName(QStringLiteral("jid"));
    column->addWidget(jid);
    if (!_params.statusText.isEmpty()) {
        auto *status = plainLabel(_params.statusText, AppTheme::textStyle(11),
                                  _params.online ? AppColors::onlineGreen : AppColors::textGrey, header);
        status->setObjectName(QStringLiteral("status"));
        column->addWidget(status);
    }
    row->addLayout(column, 1);
    _close = new QToolButton(header);
    _close->setAutoRaise(true);
    _close->setIcon(chatGlyphIcon(ChatGlyph::close, AppColors::textGrey, 20));
    _close->setIconSize(QSize(20, 20));
    _close->setToolTip(QStringLiteral("Schließen"));
    _close->setAccessibleName(_close->toolTip());
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_params.onClose)
            _params.onClose();
    });
    row->addWidget(_close, 0, Qt::AlignTop);
    return header;
}

QWidget *ContactInfoPanel::emptyLine(const QString &text)
{
    // The label has no parent until the page stack takes it over. The two slashes are part of the
    // text the user sees.
    auto *label = plainLabel(QStringLiteral("// ") + text, AppTheme::textStyle(13), AppColors::textGrey);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QWidget *ContactInfoPanel::buildGallery()
{
    // In this case _gallery and _grid stay null, _tiles stays empty and galleryColumns() answers
    // 0.
    if (_params.media.media.isEmpty())
        return emptyLine(QStringLiteral("Noch keine Medien geteilt"));
    auto *scroll = new QScrollArea;
    // Makes the scroll area fit the gallery to the width of its viewport; that resize is what
    // triggers the reflow.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    _gallery = new GalleryArea([this](int width) { layoutGallery(width); });
    _grid = new QGridLayout(_gallery);
    _grid->setContentsMargins(8, 8, 8, 8);
    _grid->setSpacing(4);
    for (const MediaItem &item : _params.media.media) {
        // Resolved once, for the load as well as the tap; without a resolver the stored address is
        // used as it is.
        const QString url = _params.resolveMediaUrl ? _params.resolveMediaUrl(item.fileUrl) : item.fileUrl;
        _tiles.append(new MediaTile(item, url, _params.images, _params.onImageTap, _params.onLinkTap, _gallery));
    }
    scroll->setWidget(_gallery);
    // Gives the tiles a size before the first resize event arrives, using the width from
    // sizeHint(): 3 columns of 132 pixels.
    layoutGallery(420);
    return scroll;
}

void ContactInfoPanel::layoutGallery(int width)
{
    if (!_grid)
        return;
    const int columns = columnsFor(width);
    // 16 is the left and right margin together and 4 the grid spacing, so both must follow the
    // values set in buildGallery(). At 420 this is (420 - 16 - 8) / 3 = 132; at 50 the result of
    // 15 is raised to 20.
    const int tile = std::max(20, (width - 16 - (columns - 1) * 4) / columns);
    // All tiles share one size, so the first stands for the rest. Widths from 420 to 422 all round
    // down to 132 pixels, and such small resizes end here without touching the grid. The first
    // call gets past because _columns starts at 0.
    if (columns == _columns && !_tiles.isEmpty() && _tiles.first()->width() == tile)
        return;
    _columns = columns;
    // Takes the tiles out of the layout without deleting them; they remain children of the gallery
    // and keep their loaded pictures.
    for (QWidget *t : _tiles)
        _grid->removeWidget(t);
    for (int i = 0; i < _tiles.size(); ++i) {
        _tiles[i]->setFixedSize(tile, tile);
        _grid->addWidget(_tiles[i], i / columns, i % columns);
    }
    // The rounded-up division gives the index of the first row after the tiles: 7 tiles in 3
    // columns fill rows 0 to 2, and (7 + 2) / 3 is 3.
    _grid->setRowStretch(static_cast<int>((_tiles.size() + columns - 1) / columns), 1);
    _grid->setColumnStretch(columns, 1);
}

QWidget *ContactInfoPanel::buildList(const QList<MediaItem> &items, bool links)
{
    if (items.isEmpty())
        return emptyLine(links ? QStringLiteral("Noch keine Links geteilt") : QStringLiteral("Noch keine Dateien geteilt"));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    for (const MediaItem &item : items) {
        QWidget *row = nullptr;
        if (links) {
            // A link leaves exactly as stored, without passing through resolveMediaUrl.
            const QString link = item.fileUrl;
            row = new ListRow(ChatGlyph::link, link, QString(), [this, link] {
                if (_params.onLinkTap)
                    _params.onLinkTap(link);
            }, list);
            _linkRows.append(row);
        } else {
            // A size with a formatter gives the formatted text, a size without one the bare number
            // (2048 shows as "2048"), and no size an empty subtitle, hence a row of one line. A
            // size of 0 still counts as a size.
            const QString subtitle = item.fileSize && _params.formatFileSize ? _params.formatFileSize(*item.fileSize)
                                     : item.fileSize                          ? QString::number(*item.fileSize)
                                                                              : QString();
            const QString stored = item.fileUrl;
            // Unlike the gallery tiles, a file row resolves its address at each tap, not while the
            // list is built.
            row = new ListRow(ChatGlyph::document, item.fileName, subtitle, [this, stored] {
                if (_params.onFileTap)
                    _params.onFileTap(_params.resolveMediaUrl ? _params.resolveMediaUrl(stored) : stored);
            }, list);
            _fileRows.append(row);
        }
        column->addWidget(row);
    }
    // Takes the spare height, so that a short list stays at the top instead of spreading its rows.
    column->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

void ContactInfoPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The scroll areas of the pages have a transparent background, so this fill is the colour seen
    // behind them.
    p.fillRect(rect(), AppColors::surface);
}

} // namespace korvelin::ui
