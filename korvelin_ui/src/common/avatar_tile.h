#pragma once
// The square avatar with its initial, icon or picture, the online dot, and the avatar with its dot.

#include "common/icons.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

namespace korvelin::ui {

class ImageLoader;

class AvatarTile : public QWidget {
    Q_OBJECT
public:
    struct Params {
        qreal size = 40;
        std::optional<QString> name;
        std::optional<QString> imageUrl;
        QColor backgroundColor;
        // None: accent orange.
        std::optional<QColor> foregroundColor;
        std::optional<IconKind> icon;
    };

    // `child`, when given, is shown in place of everything else (ownership passes to the tile).
    // `images` loads `imageUrl`; without a loader the tile shows the initial.
    explicit AvatarTile(Params params, ImageLoader *images = nullptr, QWidget *child = nullptr,
                        QWidget *parent = nullptr);

    // The first grapheme cluster of the trimmed name, upper-cased; "?" when absent or blank.
    [[nodiscard]] static QString initialFor(const std::optional<QString> &name);
    // 16 from 40 px up, 10 below.
    [[nodiscard]] static qreal cornerRadiusFor(qreal size);

    [[nodiscard]] const Params &params() const { return _params; }
    [[nodiscard]] QColor foregroundColor() const;
    [[nodiscard]] qreal cornerRadius() const { return cornerRadiusFor(_params.size); }
    enum class Content { child, icon, loading, picture, initial };
    [[nodiscard]] Content content() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Params _params;
    QWidget *_child;
    QImage _picture;
    bool _loading = false;
};

// The green dot of a user who is online: a ring of `ringColor`, `ringWidth` wide, inside the
// circle's edge around the green. It fills its widget and lets clicks through to what is below.
class OnlineDot final : public QWidget {
    Q_OBJECT
public:
    OnlineDot(const QColor &ringColor, qreal ringWidth, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _ring;
    qreal _ringWidth;
};

class AvatarTileWithStatus : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `avatar`. The widget is 2 px larger than the avatar on the right and at
    // the bottom, where the dot stands beyond the avatar's edges.
    AvatarTileWithStatus(AvatarTile *avatar, bool online, const QColor &ringColor, QWidget *parent = nullptr);

    // 0.26 of the avatar's size, held between 9 and 14.
    [[nodiscard]] static qreal dotDiameterFor(qreal avatarSize);
    [[nodiscard]] AvatarTile *avatar() const { return _avatar; }
    [[nodiscard]] bool online() const { return _online; }
    // The dot's circle in this widget's coordinates (empty when offline).
    [[nodiscard]] QRectF dotRect() const;

private:
    AvatarTile *_avatar;
    bool _online;
    QColor _ring;
};

} // namespace korvelin::ui
