#pragma once
// The download passes of one configuration: every missing medium downloaded one after another,
// the failed ones again in later passes, while the progress bar follows the bytes.

#include "MediaCache.h"

#include <functional>
#include <vector>

namespace panoply {

// What the download passes tell the progress bar.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void show() = 0;
    virtual void update(double done, double total) = 0;
    virtual void done() = 0;
    virtual void hide() = 0;
};

// Whether a failure's words say the disk is full.
bool isOutOfSpace(const QString& error);

// The controller's download passes for one configuration: true when every missing medium is
// stored, false when the token was aborted. Failed media are retried in passes after waits of
// 1, 2, 4, 8, 16 and then 30 s. A full disk is reported to the server once for the run.
void downloadMedia(MediaCache* cache, const std::vector<MediaItem>& items, AbortPtr token,
                   ProgressView* progress, Timers* timers, std::function<void(const QString&)> sendErrorLog,
                   std::function<void(bool)> done);

} // namespace panoply
