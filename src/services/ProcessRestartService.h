#pragma once
// Restarts the program: a new process of the same executable, then this one exits.

#include "HostServices.h"

namespace panoply::host {

class ProcessRestartService : public RestartService {
public:
    Result<Done> restart() override;
};

} // namespace panoply::host
