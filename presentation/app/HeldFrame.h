#pragma once
// The last picture of a presentation that is being replaced (a reload), kept in the window
// beneath the next presentation until the next one's first scene is on the stage: a reload
// discards everything of the presentation but the picture, so the screen never goes dark for it.

#include <QImage>
#include <QQuickItem>

class QQuickWindow;

namespace panoply {

class HeldFrame : public QQuickItem {
    Q_OBJECT
public:
    // Takes the window's picture as it stands and keeps it beneath whatever the window shows
    // next (replacing one kept before).
    static void keep(QQuickWindow* window);
    // Lets the kept picture go: the new content is on the stage.
    static void drop(QQuickWindow* window);
    static HeldFrame* in(QQuickWindow* window);
    const QImage& picture() const { return picture_; }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    HeldFrame(QQuickItem* parent, QImage picture);
    QImage picture_;
};

} // namespace panoply
