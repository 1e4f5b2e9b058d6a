#pragma once
// A texture: a CPU image uploaded to the GPU on the scene graph's side when first drawn.
// Textures are created and dropped on the GUI thread; their GPU part is freed at the next sync.
//
// A picture decoded from a source gives its CPU copy up once uploaded, keeping only how to make
// it again: when the scene graph is rebuilt (a lost device, a driver reset), every texture is
// uploaded anew, from its kept image or from its source.

#include <QImage>

#include <functional>
#include <memory>
#include <vector>

class QQuickWindow;
class QSGTexture;

namespace panoply::stage {

// Told when a texture's picture changes or goes: what shows it draws again.
class TextureObserver {
public:
    virtual void textureChanged() = 0;

protected:
    ~TextureObserver() = default;
};

class Texture {
public:
    explicit Texture(QImage image);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    int width() const { return size_.width(); }
    int height() const { return size_.height(); }
    QSize pixelSize() const { return size_; }
    // The picture's own size before it was decoded smaller (its aspect is the picture's).
    QSize sourceSize() const { return sourceSize_.isValid() ? sourceSize_ : size_; }
    void setSourceSize(QSize s) { sourceSize_ = s; }
    // The CPU copy; null once uploaded when the texture can be made again from its source.
    const QImage& image() const { return image_; }

    // Replaces the picture (an off-screen surface drawn again, a video frame); the GPU copy
    // follows at the next sync.
    void setImage(QImage image);
    // Frees the picture and its GPU copy at once; the texture then has size 0 x 0.
    void destroy();

    // Pictures: mipmapped and trilinear-filtered (no shimmer when shown smaller), and the CPU
    // copy dropped after upload. `reload` is asked, from the scene graph side during sync, to
    // bring the picture back with `setImage` when the GPU copy was lost; it must only post.
    void makePicture(std::function<void()> reload);
    bool isPicture() const { return picture_; }

    // Observers are told of every change until removed; they must remove themselves before
    // they go.
    void addObserver(TextureObserver* observer);
    void removeObserver(TextureObserver* observer);

    // Scene graph side, called during sync only.
    QSGTexture* sgTexture(QQuickWindow* window);
    // Whether its GPU copy, made for the current picture, has no alpha channel.
    bool opaque() const;

    // Deletes GPU textures of dropped Textures belonging to `window`; called during its sync.
    static void collectGarbage(QQuickWindow* window);
    // The scene graph of `window` is going: every GPU texture made for it is deleted now, on
    // the scene graph side, while its graphics context still exists.
    static void releaseGraphics(QQuickWindow* window);
    // Count of live textures, for tests and benchmarks.
    static int liveCount();
    // Count of GPU textures not yet freed, dropped ones included, for tests.
    static int gpuCount();

private:
    void retireSg();
    void changed();

    std::vector<TextureObserver*> observers_;
    QImage image_;
    QSize size_;
    QSize sourceSize_;
    QSGTexture* sg_ = nullptr;
    QQuickWindow* sgWindow_ = nullptr;
    quint64 version_ = 1;
    quint64 sgVersion_ = 0;
    bool picture_ = false;
    bool reloadAsked_ = false;
    std::function<void()> reload_;
};

using TexturePtr = std::shared_ptr<Texture>;

} // namespace panoply::stage
