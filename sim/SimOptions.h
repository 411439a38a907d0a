#pragma once
// Command line of tqr-drive-sim.
#include <string>
#include <vector>

#include "sim/FaultPlan.h"
#include "sim/SimBus.h"
#include "sim/SimNetwork.h"
#include "sim/VirtualDrive.h"

namespace sim {

struct SimCommandLine {
    std::vector<DriveSettings> drives;
    std::vector<Fault> faults;  // applied to every drive
    SimBusOptions bus;
    // Served over TCP instead of a pseudo-terminal when any is given.
    std::vector<NetListen> listen;
    int dropAfterRequests = 0;
    bool help = false;
};

// Fills `out` from argv; on a bad argument returns false with the reason in `error`.
bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out, std::string& error);
std::string SimUsage();

}  // namespace sim
