#pragma once
// The stage: one Qt Quick item that draws the node tree. Node changes are queued and mirrored
// into the scene graph at the next sync; its pointer events go to the tap router.

#include "Node.h"
#include "TapRouter.h"

#include <QQuickItem>

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QSGNode;
class QQuickWindow;

namespace panoply::stage {

class LayerNode;

// Makes `window` (not shown yet) a window the stage draws well in: with neither a depth nor a
// stencil buffer. Everything is drawn flat and in order, and masks are cut by the drawings
// themselves, so neither buffer has a use; a software rasteriser would clear both for every
// frame, and its fast paths (a picture or text copied to the window) work only without them.
void prepareStageWindow(QQuickWindow* window);

// Where the graphics driver is Mesa's software rasteriser (a PC without a working GPU driver):
// all rasterising on the render thread, unless LP_NUM_THREADS says otherwise. Called before the
// application object (the driver reads it as it loads). Its own default is one thread per core,
// all woken for every frame: a frame of still content kept in layers, a clock's second or a video
// frame copied as memory is a few milliseconds of work at 1080p, less than waking threads to
// share it costs (measured: every figure of the bench is lower so, two threads cost 10 to 40 %
// more, one per core up to twice as much).
void chooseRasteriserThreads();

class StageItem : public QQuickItem {
    Q_OBJECT
public:
    explicit StageItem(QQuickItem* parent = nullptr);
    ~StageItem() override;

    // The stage's root container; everything attached below it is drawn.
    Node* root() const { return root_.get(); }
    double devicePixelRatio() const;

    // The deepest drawn node under a point (stage coordinates) that is interactive or lies
    // below an interactive node, or nullptr.
    Node* hitTest(QPointF stagePoint) const;
    // Delivers a tap pressed on `pressed` and released at `releasePos` (also used by tests).
    void deliverTap(Node* pressed, QPointF releasePos);

    // Background work whose result will change the picture (blurred shapes); the render tool
    // waits for it before grabbing a frame.
    int pendingJobs() const { return pendingJobs_; }
    void jobStarted() { ++pendingJobs_; }
    void jobFinished();

    // The plain opaque fill drawn as the window's clear colour instead of by itself (a colour
    // background under everything else on screen), or nullptr. For tests.
    const Node* backdrop() const { return backdrop_; }

    // Still drawings are kept as drawn (see StageLayers.cpp) once unchanged for this long; a
    // negative time keeps nothing. Tests set 0: kept from the next sync on.
    void setStillAfter(int ms);
    // How many layers of still drawings there are now, and how many nodes they hold; for tests.
    int layerCount() const;
    int layeredNodes() const;

signals:
    void jobsIdle();
    // The drawing changed since the last frame, so a frame will be drawn: others with a change
    // to show that can wait (a blinking dot) make it now and share that frame.
    void drawingChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseUngrabEvent() override;
    void touchEvent(QTouchEvent* e) override;
    void touchUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent* e) override;
    void hoverMoveEvent(QHoverEvent* e) override;
    void hoverLeaveEvent(QHoverEvent* e) override;

private:
    friend class Node;
    void nodeDirty(Node* n);
    void nodeGone(Node* n);

    struct SyncWork {
        std::vector<Node*> nodes;         // to sync, each once
        std::vector<Node*> resync;        // drawings whose taken mask changed
        std::unordered_set<Node*> relink; // whose scene graph children are set again
    };
    void queue(Node* n, unsigned flags, SyncWork& work);
    void planWork(SyncWork& work);
    void syncNode(Node* n, SyncWork& work);
    void syncContent(Node* n, SyncWork& work);
    void syncClip(Node* n, bool maskChanged, bool& topChanged, SyncWork& work);
    void relinkChildren(Node* n);
    void deleteRetired();
    // Layers of still drawings.
    struct Layer {
        Node* first = nullptr; // the run of children it holds, first to last
        Node* last = nullptr;
        LayerNode* sg = nullptr;
    };
    struct LayerPlan;
    void planLayers(SyncWork& work);
    void planLayersIn(Node* container, qint64 movedAt, LayerPlan& plan, SyncWork& work);
    LayerNode* makeLayer(Node* container, const Layer& run, LayerPlan& plan);
    static void measureRun(const Node* n, const QTransform& toDevice, const Node* skip, QRectF& box,
                           double& cost);
    void dropLayers(Node* container, SyncWork* work);
    void layerGone(Node* n);
    void deleteDroppedLayers();
    void watchPlace(QQuickItem* parent, QQuickWindow* window);
    std::optional<QPointF> plainPlace() const;
    static const Node* firstDrawing(const Node* n);
    const ShapeNode* backdropCandidate() const;
    void updateBackdrop();
    void showBackdropNode();
    // The hand over interactive nodes, also when they move under a still pointer.
    void refreshCursor();

    std::unique_ptr<Node> root_;
    TapRouter taps_;
    QSGNode* top_ = nullptr;
    std::unordered_set<Node*> dirty_;
    std::vector<SgNodes*> retired_;
    int pendingJobs_ = 0;
    QMetaObject::Connection siblingsWatch_, widthWatch_, heightWatch_;
    const Node* backdrop_ = nullptr; // its drawing hidden: the window clears to its colour
    QColor windowColour_;            // the window's own colour while a backdrop's is set
    std::optional<QPointF> place_;   // plainPlace() at the last sync
    std::unordered_map<Node*, std::vector<Layer>> layers_; // by the container of their runs
    std::vector<LayerNode*> droppedLayers_; // out of the tree, deleted once their drawings are out
    int stillAfter_ = 1500;
    qint64 now_ = 0;                    // the stage's clock at this sync (ms), rising with each
    std::atomic<qint64> layersDue_{-1}; // when a run next becomes still, to sync again in a frame
    bool layersBroken_ = false;         // the device could not make one: all is drawn live
    QSize layerWindow_;
    QMetaObject::Connection framesWatch_;
    QPointF hoverPos_;
    bool hovering_ = false;
    bool cursorCheckQueued_ = false;
};

} // namespace panoply::stage
