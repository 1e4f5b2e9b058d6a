#pragma once
// Restarts the program: this one ends asking its supervisor for a new start.

#include "HostServices.h"

namespace panoply::host {

class ProcessRestartService : public RestartService {
public:
    Result<Done> restart() override;
};

} // namespace panoply::host
