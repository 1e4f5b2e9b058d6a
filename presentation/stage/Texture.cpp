#include "Texture.h"

#include <QMutex>
#include <QQuickWindow>
#include <QSGTexture>

#include <atomic>
#include <vector>

namespace panoply::stage {

namespace {
QMutex graveyardLock;
std::vector<QSGTexture*> graveyard;
std::atomic<int> live{0};
} // namespace

Texture::Texture(QImage image) : image_(std::move(image)) {
    ++live;
}

Texture::~Texture() {
    retireSg();
    --live;
}

void spriteTextureChanged(Sprite* sprite); // Node.cpp

void Texture::setImage(QImage image) {
    image_ = std::move(image);
    changed();
}

void Texture::destroy() {
    image_ = QImage();
    retireSg();
    changed();
}

void Texture::changed() {
    ++version_;
    for (Sprite* s : users_)
        spriteTextureChanged(s);
}

void Texture::retireSg() {
    if (!sg_)
        return;
    QMutexLocker lock(&graveyardLock);
    graveyard.push_back(sg_);
    sg_ = nullptr;
}

QSGTexture* Texture::sgTexture(QQuickWindow* window) {
    if (sg_ && sgVersion_ == version_)
        return sg_;
    retireSg();
    if (image_.isNull())
        return nullptr;
    sg_ = window->createTextureFromImage(image_);
    if (sg_)
        sg_->setFiltering(QSGTexture::Linear);
    sgVersion_ = version_;
    return sg_;
}

void Texture::collectGarbage() {
    std::vector<QSGTexture*> doomed;
    {
        QMutexLocker lock(&graveyardLock);
        doomed.swap(graveyard);
    }
    for (QSGTexture* t : doomed)
        delete t;
}

int Texture::liveCount() {
    return live.load();
}

} // namespace panoply::stage
