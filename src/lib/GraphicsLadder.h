#pragma once
// Which graphics API the player draws with. Screens run on whatever driver their PC has, and a
// driver that cannot make a device, whose shader compiler rejects the program's pipelines or
// whose frames never reach the screen leaves the screen black: the player then ends with
// kCannotDrawStatus and its supervisor starts it again on the next step of the ladder. The
// steps already found wanting are kept in a small file of the local-data folder together with
// what they were found on (the adapter, its driver, this program's version, the boot of the
// machine and the time); a change of any of them, or a day gone by, tries the step again: what
// one bad moment found (a driver being installed, a reset) does not decide for months.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace panoply::host {

// The steps, best first. An API asked for (QSG_RHI_BACKEND) comes first, then the platform's
// own order: Windows "d3d11", "opengl", "d3d11-warp"; Linux "opengl", "vulkan".
QStringList graphicsLadder(const QString& asked);
// How the log names a step: "Direct3D 11", "OpenGL", "Direct3D 11 (WARP)", "Vulkan".
QString graphicsStepName(const QString& step);
// What QSG_RHI_BACKEND asks for, as a step: "" when it names none we know.
QString graphicsStepAsked(const QByteArray& variable);

// What a failure is dated and keyed by.
struct GraphicsMachine {
    QString boot;    // this boot of the machine (platform::bootIdentity())
    QString adapter; // the machine's graphics adapter and driver, "" where it cannot be told
    std::function<qint64()> wallMs; // the wall clock, ms since the epoch; the system's when empty
};

class GraphicsChoice {
public:
    // Two runs on one step whose frames stopped: that step cannot draw.
    static constexpr int kStallsForCannotDraw = 2;
    // A step found wanting is tried again after this, and after each boot of the machine.
    static constexpr qint64 kRetryAfterMs = 24ll * 60 * 60 * 1000;

    GraphicsChoice(QString file, QStringList ladder, QString version, GraphicsMachine machine = {});

    // Reads the file; a missing or damaged one starts from the top (the reason in `why`). A
    // failure from an earlier boot, another adapter, more than a day ago or dated after now
    // (a clock that went back) is forgotten: that step is tried again (retried() says which).
    void load(QString* why = nullptr);
    // Steps that the supervisor saw fail in this boot: found wanting whatever the file says
    // (it may not have been writable).
    void carry(const QStringList& failed);
    // For the log: "OpenGL (found wanting 2027-01-03T10:00:00Z, on an earlier boot)", …
    const QStringList& retried() const { return retried_; }
    // Writes the record when it differs from what the file holds (most starts write nothing).
    bool save(QString* why = nullptr);

    // The step to draw with now: the first one not found wanting. When every step was, the
    // ladder starts again from its top (exhausted() tells it, for the supervisor's back-off).
    QString step() const;
    bool exhausted() const { return exhausted_; }
    // Whether a step not yet found wanting is left.
    bool anyLeft() const;

    // The device is made on `adapter` with `driver`. False when the steps above this one were
    // found wanting on another adapter or driver: the ladder is tried from the top again
    // (the record is cleared; the caller ends this run).
    bool madeOn(const QString& adapter, const QString& driver);
    // The current step cannot draw (`why` for the log): it is marked, and the next step given,
    // empty when none is left.
    QString cannotDraw(const QString& why);
    // This run's frames stopped. True when this makes the step one that cannot draw.
    bool stalled();
    // A run drew steadily: stalls on this step are forgotten.
    bool steady();
    // Once the fallback draws: "Direct3D 11 cannot draw (…); showing on OpenGL", until it
    // has been told (empty after that, or on the top step).
    QString fallbackNotice() const;
    void markTold();
    // Both at once.
    QString takeFallbackNotice();

    const QJsonObject& record() const { return record_; }
    const QStringList& ladder() const { return ladder_; }

private:
    QStringList failedSteps() const;
    QString firstLeft() const; // "" when every step was found wanting
    void markFailed(const QString& step, const QString& why);
    // Every step wanting: from the top again (exhausted_).
    void settle();
    QJsonObject fresh() const;
    qint64 now() const;

    QString file_;
    QStringList ladder_;
    QString version_;
    GraphicsMachine machine_;
    QStringList retried_;
    QJsonObject record_;
    QJsonObject onDisk_; // what the file held when read, or was last written
    bool exhausted_ = false;
};

} // namespace panoply::host
