#include "app/ui/ConfigTransferRun.h"

#include "model/ConfigTransfer.h"

TransferRun RunConfigTransfer(bool send, const std::string& path, uint8_t node, const std::string& systemCode,
                              const std::function<void(int ms)>& wait) {
    TransferOptions options;
    options.node = node;
    options.systemCode = systemCode;
    options.wait = wait;
    options.openRetryWait = wait;
    const TransferReport report = send ? SendConfigurationFile(path, options) : CompareConfigurationFile(path, options);
    TransferRun run;
    run.started = report.started;
    run.resultPath = report.resultPath;
    run.openResultFile = report.openResultFile;
    for (const auto& m : report.messages) {
        const int icon = m.icon == MessageIcon::Error ? 2 : m.icon == MessageIcon::Warning ? 1 : 0;
        run.messages.push_back({m.text, m.title, icon});
    }
    return run;
}
