#pragma once
// A picture of the screen on the server's request ("cmd" with action "screenshot"): what the
// window shows, stage and overlays, read back in one frame's time on the GUI thread, scaled and
// encoded as JPEG off it, and sent as one "screenshot" message. Requests faster than one every
// two seconds are answered together with the next picture. While the operator's panel, its
// password prompt or the on-screen keyboard is open, no picture is taken.

#include "Lifetime.h"
#include "Timers.h"

#include <QImage>
#include <QJsonValue>
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QQuickWindow;

namespace panoply {

class Screenshots {
public:
    static constexpr int kMinIntervalMs = 2000;
    static constexpr int kDefaultMaxWidth = 960;
    // The picture's data URL stays below this, whatever the screen shows: a session message of
    // at most this and a few hundred bytes more.
    static constexpr int kMaxImageBytes = 1 << 20;
    // Requests waiting for the next picture beyond this are answered with an error at once; one
    // that repeats a waiting one (the same id and width) shares its answer.
    static constexpr int kMaxWaiting = 16;

    struct Parts {
        QQuickWindow* window = nullptr;
        Timers* timers = nullptr;
        std::function<bool()> operatorOpen; // the panel, its prompt or the keyboard
        std::function<void(const QByteArray& json)> send;
    };
    explicit Screenshots(Parts parts);
    ~Screenshots();

    // One request: its `id` (any JSON value) and `max_width`.
    void request(const QJsonValue& id, const QJsonValue& maxWidth);

    // The picture's JPEG within the byte bound: scaled to `maxWidth` (never above its own
    // width), then at lower qualities and sizes until its data URL fits. Any thread.
    struct Encoded {
        QByteArray jpeg;
        int width = 0, height = 0;
    };
    static Encoded encode(const QImage& picture, int maxWidth, int maxDataUrlBytes = kMaxImageBytes);

private:
    struct Pending {
        QJsonValue id;
        int maxWidth = kDefaultMaxWidth;
    };
    void schedule();
    void take();
    void answer(const std::vector<Pending>& to, const QString& error);

    Parts parts_;
    QPointer<QQuickWindow> window_;
    QObject context_; // for the encoding's answer: goes with this
    TimerSlot next_;
    std::vector<Pending> pending_;
    qint64 lastTaken_ = -1;
    bool encoding_ = false;
    Lifetime lifetime_;
};

} // namespace panoply
