#pragma once
// Which graphics API the player draws with. Screens run on whatever driver their PC has, and a
// driver that cannot make a device, whose shader compiler rejects the program's pipelines or
// whose frames never reach the screen leaves the screen black: the player then ends with
// kCannotDrawStatus and its supervisor starts it again on the next step of the ladder. The
// steps already found wanting are kept in a small file of the local-data folder together with
// what they were found on (the adapter, its driver, this program's version); a change of any of
// them tries the ladder from the top again.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace panoply::host {

// The steps, best first. An API asked for (QSG_RHI_BACKEND) comes first, then the platform's
// own order: Windows "d3d11", "opengl", "d3d11-warp"; Linux "opengl", "vulkan".
QStringList graphicsLadder(const QString& asked);
// How the log names a step: "Direct3D 11", "OpenGL", "Direct3D 11 (WARP)", "Vulkan".
QString graphicsStepName(const QString& step);
// What QSG_RHI_BACKEND asks for, as a step: "" when it names none we know.
QString graphicsStepAsked(const QByteArray& variable);

class GraphicsChoice {
public:
    // Two runs on one step whose frames stopped: that step cannot draw.
    static constexpr int kStallsForCannotDraw = 2;

    GraphicsChoice(QString file, QStringList ladder, QString version);

    // Reads the file; a missing or damaged one starts from the top (the reason in `why`).
    void load(QString* why = nullptr);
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
    // Once the fallback draws: "Direct3D 11 cannot draw (…); showing on OpenGL", the first
    // time only (empty after that, or on the top step).
    QString takeFallbackNotice();

    const QJsonObject& record() const { return record_; }

private:
    QStringList failedSteps() const;

    QString file_;
    QStringList ladder_;
    QString version_;
    QJsonObject record_;
    QJsonObject onDisk_; // what the file held when read, or was last written
    bool exhausted_ = false;
};

} // namespace panoply::host
