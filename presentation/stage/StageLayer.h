#pragma once
// A run of still drawings kept as drawn. Their scene graph nodes hang below the layer's own root,
// are rendered into a texture of the window's byte order only when something in them changed,
// and that texture is drawn in their place, one texel to one device pixel: on a software
// rasteriser a copy of memory, where drawing them again would shade every pixel of each.

#include <QRect>
#include <QSGNode>
#include <QTransform>

#include <memory>

class QQuickWindow;
class QSGGeometryNode;

namespace panoply::stage {

class LayerTexture;

class LayerNode : public QSGNode {
public:
    // Whether `window`'s scene graph can render layers (not Qt's software renderer).
    static bool supported(QQuickWindow* window);
    // Whether the Qt running (`running`, as qVersion() says) is the one this was built against.
    static bool privateApiMatches(const char* running);

    explicit LayerNode(QQuickWindow* window);
    ~LayerNode() override;
    LayerNode(const LayerNode&) = delete;
    LayerNode& operator=(const LayerNode&) = delete;

    // `toDevice` maps the coordinates of the drawings' container to the window's device pixels;
    // the layer covers `device` of them, cleared to transparent before the drawings are rendered.
    // `opaque`: nothing in it lets through what lies below (drawn without blending then).
    // False when the device cannot make its texture: the drawings must then be drawn live.
    bool place(const QTransform& toDevice, QRect device, bool opaque, double dpr);
    // Where the drawings' scene graph nodes go, in the container's coordinates.
    QSGNode* holder() const;
    QRect deviceRect() const { return device_; }

    // Renders the texture again if anything below the holder changed (before the frame's pass).
    void preprocess() override;

    // How many times any layer was rendered, for tests and benchmarks.
    static int renders();

private:
    std::unique_ptr<LayerTexture> texture_;
    QSGGeometryNode* quad_ = nullptr; // the texture drawn in place; a child of this node
    QRect device_;
};

} // namespace panoply::stage
