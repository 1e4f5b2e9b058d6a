#include "Texture.h"

#include <algorithm>

#include "Sprite.h"

#include <QMutex>
#include <QQuickWindow>
#include <QSGTexture>

#include <atomic>
#include <unordered_set>
#include <vector>

namespace panoply::stage {

namespace {
// Guards every texture's GPU part: the GUI thread retires it, the scene graph side makes and
// releases it.
QMutex gpuLock;
std::vector<std::pair<QSGTexture*, QQuickWindow*>> graveyard;
std::unordered_set<Texture*> uploaded;     // textures holding a GPU part
std::unordered_set<QQuickWindow*> watched; // windows whose scene graph's end is watched
std::atomic<int> live{0};

// The GPU textures made for a window are freed when its scene graph goes (a lost device, the
// window closing), on the scene graph side while the device still exists. Watched from the
// first texture made for it, by the window itself: whatever drew them may have gone before.
void watchWindow(QQuickWindow* window) {
    {
        QMutexLocker lock(&gpuLock);
        if (!watched.insert(window).second)
            return;
    }
    QObject::connect(
        window, &QQuickWindow::sceneGraphInvalidated, window, [window] { Texture::releaseGraphics(window); },
        Qt::DirectConnection);
    QObject::connect(window, &QObject::destroyed, [window] {
        QMutexLocker lock(&gpuLock);
        watched.erase(window);
    });
}
} // namespace

Texture::Texture(QImage image) : image_(std::move(image)), size_(image_.size()) {
    ++live;
}

Texture::~Texture() {
    retireSg();
    --live;
}

void Texture::setImage(QImage image) {
    image_ = std::move(image);
    size_ = image_.size();
    reloadAsked_ = false;
    changed();
}

void Texture::destroy() {
    image_ = QImage();
    size_ = QSize(0, 0);
    reload_ = nullptr;
    retireSg();
    changed();
}

void Texture::makePicture(std::function<void()> reload) {
    picture_ = true;
    reload_ = std::move(reload);
}

void Texture::changed() {
    ++version_;
    for (TextureObserver* o : observers_)
        o->textureChanged();
}

void Texture::addObserver(TextureObserver* observer) {
    observers_.push_back(observer);
}

void Texture::removeObserver(TextureObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Texture::retireSg() {
    QMutexLocker lock(&gpuLock);
    if (!sg_)
        return;
    graveyard.emplace_back(sg_, sgWindow_);
    uploaded.erase(this);
    sg_ = nullptr;
    sgWindow_ = nullptr;
}

bool Texture::opaque() const {
    QMutexLocker lock(&gpuLock);
    return sg_ && sgVersion_ == version_ && !sg_->hasAlphaChannel();
}

QSGTexture* Texture::sgTexture(QQuickWindow* window) {
    {
        QMutexLocker lock(&gpuLock);
        if (sg_ && sgVersion_ == version_ && sgWindow_ == window)
            return sg_;
    }
    retireSg();
    if (image_.isNull()) {
        // The picture went with its GPU copy: ask for it again, once.
        if (reload_ && !size_.isEmpty() && !reloadAsked_) {
            reloadAsked_ = true;
            reload_();
        }
        return nullptr;
    }
    watchWindow(window);
    QSGTexture* t = window->createTextureFromImage(image_, picture_ ? QQuickWindow::TextureHasMipmaps
                                                                    : QQuickWindow::CreateTextureOptions());
    if (t) {
        t->setFiltering(QSGTexture::Linear);
        if (picture_)
            t->setMipmapFiltering(QSGTexture::Linear);
    }
    QMutexLocker lock(&gpuLock);
    sg_ = t;
    sgWindow_ = window;
    sgVersion_ = version_;
    if (t)
        uploaded.insert(this);
    // The scene graph texture holds its own reference until it has uploaded; then the memory goes.
    if (t && picture_ && reload_)
        image_ = QImage();
    return sg_;
}

void Texture::collectGarbage(QQuickWindow* window) {
    std::vector<QSGTexture*> doomed;
    {
        QMutexLocker lock(&gpuLock);
        for (auto it = graveyard.begin(); it != graveyard.end();) {
            if (it->second == window || !it->second) {
                doomed.push_back(it->first);
                it = graveyard.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (QSGTexture* t : doomed)
        delete t;
}

void Texture::releaseGraphics(QQuickWindow* window) {
    {
        QMutexLocker lock(&gpuLock);
        for (auto it = uploaded.begin(); it != uploaded.end();) {
            Texture* t = *it;
            if (t->sgWindow_ != window) {
                ++it;
                continue;
            }
            graveyard.emplace_back(t->sg_, window);
            t->sg_ = nullptr;
            t->sgWindow_ = nullptr;
            it = uploaded.erase(it);
        }
    }
    collectGarbage(window);
}

int Texture::liveCount() {
    return live.load();
}

int Texture::gpuCount() {
    QMutexLocker lock(&gpuLock);
    return int(uploaded.size() + graveyard.size());
}

} // namespace panoply::stage
