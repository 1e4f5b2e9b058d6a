#pragma once
// The player's side of the graphics ladder: it draws on the step the record says, watches that
// the step really draws (its device is made, Qt builds its pipelines, frames reach the screen)
// and ends the run with kCannotDrawStatus when it does not, so that its supervisor starts it
// on the next step.

#include "GraphicsLadder.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QQuickWindow;

namespace panoply::host {

// Frames wanted and none presented: a render thread stuck in a driver, a device that stays
// broken after a loss. Times are milliseconds of a steady clock; any thread may call.
class FrameWatch {
public:
    static constexpr qint64 kNudgeAfterMs = 8000; // then the GUI thread asks for a frame again
    static constexpr qint64 kStallAfterMs = 16000;

    enum class Verdict { Fine, Nudge, Stalled };

    void wanted(qint64 now);   // a frame began (the GUI thread's part of it)
    void presented();          // a frame reached the screen, or none is wanted (a window not shown)
    Verdict check(qint64 now); // Nudge at most once per wait

private:
    std::atomic<qint64> wantedSince_{0}; // 0: nothing waits for a frame
    std::atomic<bool> nudged_{false};
};

class GraphicsCheck {
public:
    // Ends this run: `status` for the supervisor, after the line has been written.
    using EndRun = std::function<void(int status)>;

    // `carried`: the steps the supervisor saw fail (kGraphicsFailedVariable).
    GraphicsCheck(QString recordFile, const QByteArray& asked, QString version, const QByteArray& carried, EndRun end);

    // Before the window: the step's API given to Qt Quick. False when the step cannot even
    // begin (no Vulkan driver): the run has been ended (in tests, `end` may return).
    bool prepare();
    // The window on that step: its errors, its device, its frames.
    void watch(QQuickWindow* window);
    // A line of Qt's own log (any thread): one that says a pipeline or shader failed means
    // this step cannot draw, until the step's verdict. After it, Qt says the same while it makes
    // a device again (a driver reset or install): that is a lost device, not the step's fault.
    void noteQtMessage(const QString& message);
    // The window could not be made, or its device failed before its first frame.
    void cannotDraw(const QString& why);

    QString step() const;
    // For the screen's status: {"api", "adapter", "driver", "fell_back_from": [{"api", "reason"}]}.
    QJsonObject status() const;
    // Told on the GUI thread what the server should hear (the fallback taken), with what to
    // call once it went out on an online session; offered again (offerNotice(), a new
    // presentation) until then, in this run and the next.
    using Tell = std::function<void(const QString&, std::function<void()> sent)>;
    void onNotice(Tell tell) { tell_ = std::move(tell); }
    void offerNotice();

    static bool isDrawFailure(const QString& message);
    // The machine's own adapter and driver (Windows: the first DXGI adapter), read without a
    // device: what a failure is keyed on. "" where it cannot be told without one.
    static QString machineAdapter();

private:
    void drawing(const QString& adapter, const QString& driver);
    void stalled();
    void save();

    mutable std::mutex mutex_;
    GraphicsChoice choice_;
    EndRun end_;
    Tell tell_;
    QString notice_; // the fallback's notice, until told (GUI thread)
    QString adapter_, driver_; // what the step draws on, once it drew (under mutex_)
    std::atomic<bool> ending_{false};
    std::atomic<bool> verdict_{false}; // the step drew: Qt's failure lines no longer judge it
    std::shared_ptr<FrameWatch> frames_ = std::make_shared<FrameWatch>();
};

} // namespace panoply::host
