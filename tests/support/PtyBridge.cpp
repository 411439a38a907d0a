/*
 * Joins two raw pseudo-terminals with a thread that polls both master sides. Each burst the tool
 * writes goes to the peer, after an optional echo. Each burst the peer writes goes back through
 * ForwardReply, which takes the next queued action under the mutex and then alters, delays or
 * drops that reply. A burst ends after 2 ms of silence, so one read yields one frame.
 */
#include "tests/support/PtyBridge.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "comm/ModbusCrc.h"

namespace {

// Raw mode keeps the line discipline from translating, echoing or buffering bytes, so frames cross
// unchanged.
void OpenRawPty(int& master, int& slave, std::string& path) {
    char name[128];
    termios t{};
    cfmakeraw(&t);
    if (openpty(&master, &slave, name, &t, nullptr) != 0) throw std::runtime_error("openpty failed");
    path = name;
}

void WriteAll(int fd, const uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= std::size_t(w);
    }
}

// Reads what arrives until the line has been quiet for `quietMs`.
std::vector<uint8_t> ReadBurst(int fd, int quietMs) {
    std::vector<uint8_t> bytes;
    uint8_t buf[512];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

}  // namespace

PtyBridge::PtyBridge() {
    OpenRawPty(toolMaster_, toolSlave_, toolPath_);
    OpenRawPty(peerMaster_, peerSlave_, peerPath_);
    thread_ = std::thread([this] { Run(); });
}

// The thread must be joined before the descriptors it polls are closed. It notices stop_ within
// one 20 ms poll.
PtyBridge::~PtyBridge() {
    stop_ = true;
    thread_.join();
    for (int fd : {toolMaster_, toolSlave_, peerMaster_, peerSlave_}) ::close(fd);
}

void PtyBridge::Queue(ReplyAction action, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < times; ++i) actions_.push_back(action);
}

// With nothing queued, the action stays Pass and the reply goes through as read.
void PtyBridge::ForwardReply(std::vector<uint8_t> reply) {
    ReplyAction a;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!actions_.empty()) {
            a = actions_.front();
            actions_.pop_front();
        }
    }
    switch (a.action) {
        case Action::Drop: return;
        // The last byte belongs to the frame's CRC, so inverting it makes the check fail.
        case Action::BadCrc: reply.back() ^= 0xFF; break;
        // Keeps the first arg bytes: arg 3 on a 7-byte reply leaves 3, and an arg beyond the
        // length leaves the reply whole.
        case Action::Truncate: reply.resize(std::min<std::size_t>(reply.size(), std::size_t(a.arg))); break;
        // The sleep runs on the bridge thread, so further requests from the tool also wait until
        // it ends.
        case Action::Delay: std::this_thread::sleep_for(std::chrono::milliseconds(a.arg)); break;
        case Action::OtherNode:
            if (reply.size() >= 3) {
                reply[0] = uint8_t(a.arg);
                // The CRC is recomputed over everything but its own two bytes, so the frame stays
                // valid but names another node.
                AppendModbusCrc(reply.data(), reply.size() - 2);
            }
            break;
        default: break;
    }
    WriteAll(toolMaster_, reply.data(), reply.size());
}

void PtyBridge::Run() {
    while (!stop_) {
        pollfd p[2] = {{toolMaster_, POLLIN, 0}, {peerMaster_, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        if (p[0].revents & POLLIN) {
            const auto request = ReadBurst(toolMaster_, 2);
            ++requests_;
            if (echoAll_) WriteAll(toolMaster_, request.data(), request.size());
            WriteAll(peerMaster_, request.data(), request.size());
        }
        if (p[1].revents & POLLIN) ForwardReply(ReadBurst(peerMaster_, 2));
    }
}
