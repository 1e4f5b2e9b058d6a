#pragma once
// The host's services on the local machine, one file each; this is where one host's set is made.

#include "LocalFileService.h"
#include "LocalPaths.h"
#include "LocalStoreService.h"
#include "NetworkHttpService.h"
#include "ProcessRestartService.h"

#include <memory>

namespace panoply::host {

// The local folders and services of one host, created in start-up order.
struct LocalHost {
    LocalHost(const QString& appData, const QString& localData);
    LocalStoreService store;
    LocalFileService files;
    NetworkHttpService http;
    ProcessRestartService restart;
    LocalPathService paths;
    LocalMediaUrls mediaUrls;
    std::unique_ptr<SecretProtector> secrets;
    HostServices services();
};

} // namespace panoply::host
