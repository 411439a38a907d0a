/*
 * Runs either a send or a compare of a configuration file for one node and copies the report's
 * fields into a TransferRun.
 */
#include "app/ui/ConfigTransferRun.h"

#include "model/ConfigTransfer.h"

TransferRun RunConfigTransfer(bool send, const std::string& path, uint8_t node, const std::string& systemCode,
                              const std::function<void(int ms)>& wait, const OperationProgress& progress) {
    TransferOptions options;
    options.node = node;
    options.systemCode = systemCode;
    options.wait = wait;
    // The caller's wait also serves as the pause between retries when opening.
    options.openRetryWait = wait;
    options.progress = progress;
    const TransferReport report = send ? SendConfigurationFile(path, options) : CompareConfigurationFile(path, options);
    TransferRun run;
    run.started = report.started;
    run.resultPath = report.resultPath;
    run.openResultFile = report.openResultFile;
    run.messages = report.messages;
    run.end = report.end;
    return run;
}
