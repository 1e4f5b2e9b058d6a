#pragma once
// Keeps a screen from looping on poison: a cached scene whose build hangs or kills the program
// would otherwise be built again at every start. A start that builds the cached scene marks the
// record "mounting" before it builds; the scene going live, or the start ending in order while
// it mounts (a presentation reload, exit_app), clears the mark. A start that finds the mark left
// by an earlier start of the same boot of the system counts that start as failed while the
// scene mounted (it crashed, was killed or hung); a mark from an earlier boot is a power cut or a
// restart of the system, and counts nothing. After two such failures in a row the cached scene
// is skipped until content from the server goes live.

#include "HostServices.h"
#include "Lifetime.h"

#include <functional>
#include <memory>

namespace panoply {

// Which boot of the system this is: the system's boot id where it has one (Linux), else the
// moment it booted on the wall clock, in ms; two starts are of the same boot when the ids match
// or, without ids, the boot moments lie within 5 minutes of each other.
struct BootIdentity {
    QString id;
    qint64 bootedAtMs = 0;
    static BootIdentity current();
    bool sameAs(const BootIdentity& other) const;
};

class StartupGuard {
public:
    static constexpr int kSkipAfter = 2;
    static inline const QString kFileName = QStringLiteral("startup.json");

    explicit StartupGuard(std::shared_ptr<StoreFile> file, BootIdentity boot = BootIdentity::current())
        : file_(std::move(file)), boot_(std::move(boot)) {}
    // A start that ends in order while the scene mounts did not fail because of it.
    ~StartupGuard();

    // Reads the record. `done` gets the number of earlier starts in a row that failed while the
    // cached scene mounted, and whether this start may build it; when it may, the mark is
    // written first.
    void begin(std::function<void(int unfinished, bool build)> done);
    // A scene went live: the record goes back to 0 (written only when it was not).
    void live();
    int unfinished() const { return unfinished_; }

private:
    void write(int count, bool mounting, std::function<void()> then);
    std::shared_ptr<StoreFile> file_;
    BootIdentity boot_;
    int unfinished_ = 0;
    bool mounting_ = false;      // this start's mark is on the record
    bool recordedClean_ = false; // the record holds 0 and no mark
    Lifetime lifetime_;
};

} // namespace panoply
