#pragma once
// SimBus: the line between the tool and one or more virtual drives. It owns a
// pseudo-terminal: the tool opens SlavePath() as its serial port, the bus reads the
// requests from the master side, hands each frame to the drives and writes their
// replies back. A drive answers only frames sent at its own bit rate: at each request
// the bus reads the line settings the tool put on the terminal.
//
// With wire timing the bus emulates the line: the reply starts after the request's own
// transmission time plus a 3.5-character silence, and its bytes follow each other at
// the character time (10 bits per character). Otherwise replies go out at once.
//
// Runs in its own thread (Start/Stop) or in the caller's (Serve until RequestStop).
// Idle, it blocks in poll(); it never spins.
#include <atomic>
#include <cstdint>
#include <deque>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/RtuFramer.h"
#include "sim/VirtualDrive.h"

namespace sim {

// The time of one character at `baud` (start, 8 data and stop bits), rounded up; 0 when
// the rate is not known.
inline int64_t CharTimeUs(uint32_t baud) { return baud ? (10'000'000 + baud - 1) / baud : 0; }
// How often the drives of a live bus move on (measurements, messages).
constexpr int kLiveTickMs = 200;

struct SimBusOptions {
    bool wireTiming = false;
    bool live = false;         // drives' measurements move and messages come now and then
    // A slow drive that queues its requests: every request is answered this many ms after
    // it arrived, in order, while the next requests keep arriving (0: answer at once).
    int queuedReplyDelayMs = 0;
    std::string linkPath;      // also make a symlink here to the slave path
};

class SimBus {
public:
    explicit SimBus(SimBusOptions options = {});
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Drives are added before the bus opens. Throws what VirtualDrive throws.
    VirtualDrive& AddDrive(DriveSettings settings);
    VirtualDrive& Drive(std::size_t i = 0) { return *drives_.at(i); }
    std::size_t DriveCount() const { return drives_.size(); }

    // Creates the pseudo-terminal (raw, at the first drive's bit rate) and the link.
    bool Open(std::string& error);
    const std::string& SlavePath() const { return slavePath_; }

    // Serves in a thread of its own (opens first when needed).
    bool Start(std::string& error);
    void Stop();

    // Serves in the calling thread until RequestStop (which is async-signal-safe).
    void Serve();
    void RequestStop();

    // The bit rate the tool has set on the terminal (0 when it is not a standard one).
    uint32_t LineBaud() const;

private:
    void HandleFrame(const std::vector<uint8_t>& frame, int64_t firstByteUs);
    void Send(const DriveAnswer& answer, const std::vector<uint8_t>& request, int64_t firstByteUs,
              uint32_t baud);
    void WritePaced(const std::vector<uint8_t>& bytes, int64_t startUs, int64_t charUs);
    void WriteNow(const std::vector<uint8_t>& bytes);
    void Schedule(const std::vector<uint8_t>& bytes, int64_t startUs, int64_t charUs);
    void WriteDue();
    void Close();

    SimBusOptions options_;
    std::vector<std::unique_ptr<VirtualDrive>> drives_;
    int masterFd_ = -1;
    int slaveFd_ = -1;
    int stopFd_ = -1;
    std::string slavePath_;
    bool linkMade_ = false;
    RtuFramer framer_;
    std::deque<std::pair<int64_t, uint8_t>> scheduled_;  // (when, byte) of queued replies
    std::thread thread_;
};

}  // namespace sim
