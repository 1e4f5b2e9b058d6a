#pragma once
// A texture: a CPU image uploaded to the GPU on the scene graph's side when first drawn.
// Textures are created and dropped on the GUI thread; their GPU part is freed at the next sync.

#include <QImage>

#include <memory>
#include <vector>

class QQuickWindow;
class QSGTexture;

namespace panoply::stage {

class Sprite;

class Texture {
public:
    explicit Texture(QImage image);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    QSize pixelSize() const { return image_.size(); }
    const QImage& image() const { return image_; }

    // Replaces the picture (an off-screen surface drawn again, a video frame); the GPU copy
    // follows at the next sync.
    void setImage(QImage image);
    // Frees the picture and its GPU copy at once; the texture then has size 0 x 0.
    void destroy();

    // Scene graph side, called during sync only.
    QSGTexture* sgTexture(QQuickWindow* window);

    // Deletes GPU textures of dropped Textures; called by the stage during sync.
    static void collectGarbage();
    // Count of live textures, for tests and benchmarks.
    static int liveCount();

private:
    friend class Sprite;
    void retireSg();
    void changed();

    std::vector<Sprite*> users_; // sprites showing this texture, told when it changes
    QImage image_;
    QSGTexture* sg_ = nullptr;
    quint64 version_ = 1;
    quint64 sgVersion_ = 0;
};

using TexturePtr = std::shared_ptr<Texture>;

} // namespace panoply::stage
