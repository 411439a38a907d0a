#pragma once
// Two pseudo-terminals joined by a thread: the tool opens ToolPath(), an independent
// peer (a libmodbus slave or master) opens PeerPath(). Bytes cross unchanged unless a
// reply action is queued: then the peer's next reply is dropped, corrupted, cut short,
// delayed, re-addressed, or the tool's request is echoed back first (a half-duplex line).
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyBridge {
public:
    enum class Action { Pass, Drop, BadCrc, Truncate, Delay, OtherNode, Echo };
    struct ReplyAction {
        Action action = Action::Pass;
        int arg = 0;  // Truncate: bytes kept; Delay: milliseconds; OtherNode: node
    };

    PtyBridge();
    ~PtyBridge();

    const std::string& ToolPath() const { return toolPath_; }
    const std::string& PeerPath() const { return peerPath_; }

    // Applies to the next replies of the peer, one action each, in order.
    void Queue(ReplyAction action, int times = 1);
    // Echo every request back to the tool (a half-duplex line's local echo).
    void SetEchoAll(bool on) { echoAll_ = on; }
    int RequestsSeen() const { return requests_; }

private:
    void Run();
    void ForwardReply(std::vector<uint8_t> reply);

    int toolMaster_ = -1, toolSlave_ = -1, peerMaster_ = -1, peerSlave_ = -1;
    std::string toolPath_, peerPath_;
    std::mutex mutex_;
    std::deque<ReplyAction> actions_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> echoAll_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};
