#pragma once
// Runs the core's send / compare of a configuration file for the main window, and hands
// back the report in a form free of the core's own message type (the windows have theirs
// in app/ui/Prompts.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TransferMessageView {
    std::string text;
    std::string title;
    int icon = 0;  // 0 information, 1 warning, 2 error
};

struct TransferRun {
    bool started = false;
    std::vector<TransferMessageView> messages;  // in order, the final one last
    std::string resultPath;
    bool openResultFile = false;
};

TransferRun RunConfigTransfer(bool send, const std::string& path, uint8_t node, const std::string& systemCode,
                              const std::function<void(int ms)>& wait);
