#pragma once
// The bodies a message bubble shows for media messages (voice, file, image, video) and the image
// viewer the chat panel opens over the timeline for a tapped picture.
//
// Each body reads the media fields that Message::forDisplay() placed in the metadata ("fileUrl",
// "fileName", "fileType", "fileSize", "duration"). Addresses are made absolute by the caller's
// resolveMediaUrl, sizes are formatted by the caller's formatFileSize, and taps leave through
// callbacks. Pictures load through the ImageLoader and voice recordings through the
// MediaFetcher, which fetch only from the service host; the voice body plays through the shared
// AudioOut. None of these is owned: they must outlive the bodies. GUI thread only.

#ifndef Q_MOC_RUN
#include "chat/chat_glyphs.h"
#include "model/message.h"
#endif

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPainter;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace korvelin::ui {

class AudioOut;
class ImageLoader;
class MediaFetcher;

// The media layers the bodies use; any of them may be none (then that body loads or plays
// nothing and says so where a person asked for it).
struct MediaContext {
    ImageLoader *images = nullptr;
    MediaFetcher *fetcher = nullptr;
    AudioOut *audio = nullptr;
    // Asks where to save a file, suggesting `suggestedName`; none when the person cancels. None
    // given: the platform's save dialog.
    std::function<std::optional<QString>(QWidget *parent, const QString &suggestedName)> pickSavePath;
};

// Draws `image` scaled to cover `area` whole, centred, cropped where it stands out.
void paintCover(QPainter &painter, const QRectF &area, const QImage &image);

// The busy mark shown while a picture loads (orange), or while a page waits for the service.
class LoadingSpinner : public QWidget {
    Q_OBJECT
public:
    explicit LoadingSpinner(int size, QWidget *parent = nullptr);
    LoadingSpinner(int size, const QColor &color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer *_timer;
    int _angle = 0;
    QColor _color;
};

class FileBubble : public QWidget {
    Q_OBJECT
public:
    struct Params {
        Message message;
        bool isOutgoing = false;
        std::function<QString(const QString &)> resolveMediaUrl;
        std::function<QString(qint64)> formatFileSize;
        std::function<void(const QString &url)> onFileTap;
    };
    explicit FileBubble(Params params, QWidget *parent = nullptr);

    [[nodiscard]] static ChatGlyph iconForMimeType(const QString &type);

    [[nodiscard]] QString fileName() const { return _name; }
    [[nodiscard]] QString fileType() const { return _type; }
    [[nodiscard]] qint64 fileSize() const { return _size; }
    [[nodiscard]] QString url() const { return _url; }
    [[nodiscard]] QString detailLine() const;
    [[nodiscard]] ChatGlyph glyph() const { return iconForMimeType(_type); }
    [[nodiscard]] bool isTappable() const { return !_url.isEmpty(); }

    // 280 by 64 where the bubble has room; narrower (down to kMinWidth) where it has not, as in
    // a window of the smallest width, so the card is never cut at its right edge.
    static constexpr int kWidth = 280;
    static constexpr int kMinWidth = 160;
    [[nodiscard]] QSize sizeHint() const override { return {kWidth, 64}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Params _params;
    QString _name;
    QString _type;
    qint64 _size = 0;
    QString _url;
};

// A file card for the video with "Video", "video/mp4", 0 bytes and "" filled in where the
// metadata lacks them, and a play sign over its middle that lets every tap through to the card.
class VideoBody : public QWidget {
    Q_OBJECT
public:
    explicit VideoBody(FileBubble::Params params, QWidget *parent = nullptr);
    [[nodiscard]] FileBubble *card() const { return _card; }
    [[nodiscard]] QWidget *playSign() const { return _play; }
    // The message with the four fields filled in.
    [[nodiscard]] static Message withVideoDefaults(const Message &message);
    [[nodiscard]] QSize sizeHint() const override { return _card->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    FileBubble *_card;
    QWidget *_play;
};

// The picture of an image message: 200 px wide, 80 to 320 px high, cropped to cover.
class ImageBody : public QWidget {
    Q_OBJECT
public:
    enum class State { placeholder, loading, picture, broken, link };
    // `url` is already resolved. An address the loader does not accept is shown as a link, which
    // a tap hands to `onLinkTap`.
    ImageBody(QString url, ImageLoader *images, std::function<void(const QString &)> onImageTap,
              std::function<void(const QString &)> onLinkTap, QWidget *parent = nullptr);

    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] QString url() const { return _url; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _url;
    std::function<void(const QString &)> _onImageTap;
    std::function<void(const QString &)> _onLinkTap;
    State _state = State::placeholder;
    QImage _image;
    LoadingSpinner *_spinner = nullptr;
    QLabel *_link = nullptr;
};

class VoiceBubble : public QWidget {
    Q_OBJECT
public:
    struct Params {
        Message message;
        bool isOutgoing = false;
        std::function<QString(const QString &)> resolveMediaUrl;
        MediaContext media;
    };
    explicit VoiceBubble(Params params, QWidget *parent = nullptr);
    ~VoiceBubble() override;

    // A redraw: another message id stops the playback and empties the bar; the duration stays.
    void setParams(Params params);

    // The metadata "duration" in whole seconds: a number truncated, a text parsed (0 when it
    // does not parse), anything else 0; never below 0.
    [[nodiscard]] static int resolveDurationSeconds(const Message &message);
    // "M:SS" of the minutes within the hour.
    [[nodiscard]] static QString formatDuration(int seconds);

    void togglePlay();
    void save();

    [[nodiscard]] bool isPlaying() const { return _playing; }
    [[nodiscard]] qreal progress() const { return _progress; }
    [[nodiscard]] int audioDurationSeconds() const { return _audioDuration; }
    [[nodiscard]] QString durationText() const;
    [[nodiscard]] QToolButton *playButton() const { return _playButton; }
    [[nodiscard]] QToolButton *saveButton() const { return _saveButton; }
    [[nodiscard]] QUrl url() const;

    // The progress runs over the recording's duration; tests shorten it.
    void setAnimationDuration(std::chrono::milliseconds duration);
    // How long "Sprachnachricht wird gespeichert..." stays.
    std::chrono::milliseconds savingNoticeTime{2000};

    // 260 by 56 where the bubble has room; narrower (down to kMinWidth, the progress bar giving
    // way) where it has not, so the save button is never cut off.
    static constexpr int kWidth = 260;
    static constexpr int kMinWidth = 160;
    [[nodiscard]] QSize sizeHint() const override { return {kWidth, 56}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void startPlayback(const QByteArray &wav);
    void runAnimationFromProgress();
    void onAudioStopped(QObject *owner, bool reachedEnd);
    void pause();
    void finish();
    void refreshButton();
    void withBytes(std::function<void(std::optional<QByteArray>)> use);
    void writeFile(const QString &path, const std::optional<QByteArray> &bytes);

    Params _params;
    int _audioDuration = 1;
    QVariantAnimation *_controller;
    qreal _progress = 0;
    bool _playing = false;
    bool _fetching = false;
    std::optional<QByteArray> _bytes;
    QToolButton *_playButton;
    QToolButton *_saveButton;
    QLabel *_durationLabel;
    QWidget *_bar;
};

// The viewer of one picture, filling the area it is given. Pan by dragging, zoom with the wheel
// (1 to 8 times the fitted size, around the pointer), a double click fits again. It never closes
// itself: the close button and the Escape key call onClose.
class ImageLightbox : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, picture, broken };
    static constexpr qreal minZoom = 1.0;
    static constexpr qreal maxZoom = 8.0;

    ImageLightbox(QString imageUrl, std::function<void()> onClose, ImageLoader *images, QWidget *parent = nullptr);

    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] qreal zoom() const { return _zoom; }
    [[nodiscard]] QPointF pan() const { return _pan; }
    [[nodiscard]] QToolButton *closeButton() const { return _close; }
    // Where the picture is drawn, in the viewer's coordinates.
    [[nodiscard]] QRectF imageRect() const;

    void zoomBy(qreal factor, QPointF around);
    void panBy(QPointF delta);
    void resetView();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    [[nodiscard]] QRectF fittedRect() const;
    void clampPan();

    QString _url;
    std::function<void()> _onClose;
    State _state = State::loading;
    QImage _image;
    qreal _zoom = 1.0;
    QPointF _pan;
    std::optional<QPointF> _dragFrom;
    QToolButton *_close;
    LoadingSpinner *_spinner;
};

} // namespace korvelin::ui
