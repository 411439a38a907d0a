#pragma once
// Runs the core's send / compare of a configuration file for the main window and hands
// back what to show.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "model/UserMessage.h"

struct TransferRun {
    bool started = false;
    std::vector<UserMessage> messages;  // in order, the final one last
    std::string resultPath;
    bool openResultFile = false;
    OperationEnd end = OperationEnd::Completed;
};

TransferRun RunConfigTransfer(bool send, const std::string& path, uint8_t node, const std::string& systemCode,
                              const std::function<void(int ms)>& wait, const OperationProgress& progress = {});
