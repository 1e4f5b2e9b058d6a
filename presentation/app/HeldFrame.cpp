#include "HeldFrame.h"

#include <QQuickWindow>
#include <QSGImageNode>

namespace panoply {

namespace {
const QString kName = QStringLiteral("heldFrame");
}

HeldFrame::HeldFrame(QQuickItem* parent, QImage picture) : QQuickItem(parent), picture_(std::move(picture)) {
    setObjectName(kName);
    setFlag(ItemHasContents);
    setZ(-1e6); // beneath every stage and overlay
    setSize(parent->size());
}

HeldFrame* HeldFrame::in(QQuickWindow* window) {
    return window ? window->contentItem()->findChild<HeldFrame*>(kName, Qt::FindDirectChildrenOnly) : nullptr;
}

void HeldFrame::keep(QQuickWindow* window) {
    if (!window || !window->isExposed())
        return;
    // Drawn once more, read back: a reload is rare, and the frame is what a person saw last.
    QImage picture = window->grabWindow();
    drop(window);
    if (picture.isNull())
        return;
    picture.setDevicePixelRatio(1);
    new HeldFrame(window->contentItem(), std::move(picture));
}

void HeldFrame::drop(QQuickWindow* window) {
    if (HeldFrame* held = in(window))
        delete held;
}

QSGNode* HeldFrame::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = window()->createImageNode();
        node->setTexture(window()->createTextureFromImage(picture_));
        // The picture stays: a scene graph made anew (a lost device) asks for it again, and it is
        // held only for the moment of a reload.
        node->setOwnsTexture(true);
    }
    node->setRect(boundingRect());
    return node;
}

} // namespace panoply
