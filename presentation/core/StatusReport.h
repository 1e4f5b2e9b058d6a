#pragma once
// What a fleet's server hears of each screen without asking: a "status" message once after each
// hello, every minute, at once when what the screen shows changes, and in answer to
// {"type":"cmd","action":"status","id":…}; and the local log's lines in answer to
// {"type":"cmd","action":"logs","id":…,"since":…,"max_bytes":…}. Memory, CPU, disk and log
// files are read off the GUI thread. Bounded: requests waiting beyond a few share one answer or
// get an error member, and log requests closer than 5 s apart are refused.

#include "Guard.h"
#include "HostServices.h"
#include "Timers.h"

#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <vector>

namespace panoply {

class StatusReport {
public:
    static constexpr int kEveryMs = 60 * 1000;
    static constexpr int kMaxWaiting = 16;
    static constexpr int kLogsEveryMs = 5000;
    static constexpr int kLogsDefaultBytes = 64 << 10;
    static constexpr int kLogsMaxBytes = 256 << 10;
    // A status message stays below this.
    static constexpr int kMaxBytes = 4096;

    struct Parts {
        Timers* timers = nullptr;
        HostStatus* host = nullptr; // none: what the presentation knows alone
        std::function<void(const QByteArray& json)> send;
        // The presentation's members: "showing", "display", "clock".
        std::function<QJsonObject()> presentation;
        Guard::Report onFault;
        // The screen's secrets (its password, its token): never in a log line sent, whatever a
        // line may hold.
        std::function<QStringList()> secrets;
    };
    explicit StatusReport(Parts parts);
    ~StatusReport();

    // The session is online and its hello has gone: a status now, and every minute.
    void online();
    void offline();
    // What the screen shows changed (a new scene, a schedule's change, the display's power).
    void showingChanged();
    void statusRequested(const QJsonValue& id);
    void logsRequested(const QJsonObject& cmd);

private:
    void build();

    Parts parts_;
    Guard guard_;
    TimerSlot every_;
    bool online_ = false;
    bool building_ = false;
    bool plainWanted_ = false;          // a status not asked for, due when the one building is done
    std::vector<QJsonValue> waiting_;   // ids asked for, answered by the next one built
    qint64 lastLogs_ = -1;              // when the last log request was answered (monotonic)
    bool readingLogs_ = false;
};

} // namespace panoply
