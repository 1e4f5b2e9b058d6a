#pragma once
// Keeps a screen from looping on poison: a cached scene whose build hung or killed the program
// would otherwise be built again at every start. Each start that builds the cached scene counts
// itself in a small record before it builds; a scene that goes live sets the count back to 0.
// After two starts in a row that never went live, the cached scene is skipped until content
// from the server goes live.

#include "HostServices.h"
#include "Lifetime.h"

#include <functional>
#include <memory>

namespace panoply {

class StartupGuard {
public:
    static constexpr int kSkipAfter = 2;
    static inline const QString kFileName = QStringLiteral("startup.json");

    explicit StartupGuard(std::shared_ptr<StoreFile> file) : file_(std::move(file)) {}

    // Reads the record. `done` gets the number of earlier starts whose cached scene did not go
    // live, and whether this start may build it; when it may, this start is recorded first.
    void begin(std::function<void(int unfinished, bool build)> done);
    // A scene went live: the record goes back to 0 (written only when it was not).
    void live();
    int unfinished() const { return unfinished_; }

private:
    void write(int count, std::function<void()> then);
    std::shared_ptr<StoreFile> file_;
    int unfinished_ = 0;
    int recorded_ = 0; // what the file holds now, as far as this program knows
    Lifetime lifetime_;
};

} // namespace panoply
