/*
 * Serves virtual drives over a pseudo-terminal. Open creates the raw terminal, the optional
 * symlink and a stop event. Serve runs a poll loop that feeds timed bytes to the framer and hands
 * each completed frame to the drives whose bit rate matches the line. Replies go out at once,
 * paced at the character time, or queued for a later pass of the loop. Start runs Serve in a
 * thread; Stop signals the event and joins; the destructor stops, then closes.
 */
#include "sim/SimBus.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "comm/Serial.h"
#include "common/Clock.h"

namespace sim {
namespace {

struct SpeedEntry {
    speed_t constant;
    uint32_t baud;
};
// LineBaud maps the terminal's speed constant back to a bit rate through this table; a rate not
// listed reads as 0.
constexpr SpeedEntry kSpeeds[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                                  {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                                  {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
                                  {B460800, 460800}, {B921600, 921600}};

}  // namespace

SimBus::SimBus(SimBusOptions options) : options_(std::move(options)) {}

// Stop comes first because the serving thread polls the descriptors that Close releases.
SimBus::~SimBus() {
    Stop();
    Close();
}

VirtualDrive& SimBus::AddDrive(DriveSettings settings) {
    drives_.push_back(std::make_unique<VirtualDrive>(std::move(settings)));
    return *drives_.back();
}

bool SimBus::Open(std::string& error) {
    if (masterFd_ >= 0) return true;
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    // The terminal starts at the first drive's rate, or 57600 with no drive; the tool may change
    // it later, and LineBaud reads that back.
    const uint32_t baud = drives_.empty() ? 57600 : drives_.front()->BaudRate();
    cfsetispeed(&raw, BaudConstant(baud));
    cfsetospeed(&raw, BaudConstant(baud));
    char name[PATH_MAX] = {};
    if (openpty(&masterFd_, &slaveFd_, name, &raw, nullptr) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        masterFd_ = slaveFd_ = -1;
        return false;
    }
    slavePath_ = name;
    // The master side is non-blocking, so a read in Serve or a write in WriteNow returns instead
    // of waiting.
    fcntl(masterFd_, F_SETFL, fcntl(masterFd_, F_GETFL) | O_NONBLOCK);
    fcntl(masterFd_, F_SETFD, FD_CLOEXEC);
    fcntl(slaveFd_, F_SETFD, FD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd_ < 0) {
        error = std::string("cannot create an event: ") + std::strerror(errno);
        Close();
        return false;
    }
    if (!options_.linkPath.empty()) {
        char target[PATH_MAX] = {};
        // readlink succeeds only on a symbolic link and fails with ENOENT when nothing is there;
        // any other failure, such as a regular file, refuses to replace it.
        const ssize_t n = readlink(options_.linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            unlink(options_.linkPath.c_str());  // an old link of ours: replace it
        } else if (errno != ENOENT) {
            error = options_.linkPath + " exists and is not a symbolic link";
            Close();
            return false;
        }
        if (symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
            error = "cannot create " + options_.linkPath + ": " + std::strerror(errno);
            Close();
            return false;
        }
        linkMade_ = true;
    }
    return true;
}

void SimBus::Close() {
    if (linkMade_) {
        char target[PATH_MAX] = {};
        const ssize_t n = readlink(options_.linkPath.c_str(), target, sizeof target - 1);
        // The link is removed only while it still points at this terminal's slave path.
        if (n >= 0 && slavePath_ == target) unlink(options_.linkPath.c_str());
        linkMade_ = false;
    }
    // Each descriptor goes back to -1, so a second Close, as in the destructor after a failed
    // Open, closes nothing twice.
    for (int* fd : {&masterFd_, &slaveFd_, &stopFd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool SimBus::Start(std::string& error) {
    if (thread_.joinable()) return true;
    if (!Open(error)) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void SimBus::Stop() {
    if (!thread_.joinable()) return;
    RequestStop();
    thread_.join();
}

void SimBus::RequestStop() {
    // Adding 1 to the eventfd counter makes it readable, which wakes the poll in Serve.
    if (stopFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
}

uint32_t SimBus::LineBaud() const {
    termios t{};
    // The slave side holds the settings the tool put on the terminal.
    if (tcgetattr(slaveFd_, &t) != 0) return 0;
    const speed_t s = cfgetospeed(&t);
    for (const auto& e : kSpeeds)
        if (e.constant == s) return e.baud;
    return 0;
}

void SimBus::Serve() {
    int64_t firstByteUs = 0;
    bool wasBusy = false;  // the last frames took the drive longer than a silence to answer
    int64_t nextTickMs = clk::NowUs() / 1000;
    for (;;) {
        const int64_t nowUs = clk::NowUs();
        int timeout = -1;
        if (framer_.Pending())
            timeout = int(std::max<int64_t>(1, (framer_.SilenceUs() - (nowUs - framer_.LastByteUs()) + 999) / 1000));
        if (!scheduled_.empty()) {
            // Wakes when the first queued byte is due; the queue is in time order.
            const int untilDue = int(std::max<int64_t>(0, (scheduled_.front().first - nowUs + 999) / 1000));
            timeout = timeout < 0 ? untilDue : std::min(timeout, untilDue);
        }
        if (options_.live) {
            const int untilTick = int(std::max<int64_t>(0, nextTickMs - nowUs / 1000));
            timeout = timeout < 0 ? untilTick : std::min(timeout, untilTick);
        }
        pollfd fds[2] = {{masterFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        // EINTR simply goes round the loop again.
        if (ready < 0 && errno != EINTR) break;
        // The stop request is checked before any bytes are read, so nothing more is handled after
        // it.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(stopFd_, &count, sizeof count);
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint8_t bytes[512];
            const ssize_t n = read(masterFd_, bytes, sizeof bytes);
            if (n > 0) {
                const int64_t at = clk::NowUs();
                // A frame ends after 3.5 characters of silence (at least 1.75 ms).
                framer_.SetSilenceUs(std::max<int64_t>(CharTimeUs(LineBaud()) * 7 / 2, 1750));
                // A new frame starts when nothing is pending or the silence has passed, which Feed
                // also treats as the end of the old run.
                if (!framer_.Pending() || at - framer_.LastByteUs() >= framer_.SilenceUs()) firstByteUs = at;
                framer_.Feed(bytes, std::size_t(n), at, wasBusy);
                const int64_t busyFrom = clk::NowUs();
                while (auto frame = framer_.Next()) HandleFrame(*frame, firstByteUs);
                // Bytes that arrived while frames took a silence or longer to handle had their
                // gaps hidden; the next Feed takes them by length and CRC.
                wasBusy = clk::NowUs() - busyFrom >= framer_.SilenceUs();
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Cannot happen while the bus holds the slave open; never spin on it anyway.
            poll(nullptr, 0, 10);
        }
        // Reached after a timeout too: the silence has ended, so a frame of another function is
        // taken and the rest dropped.
        if (framer_.Pending() && clk::NowUs() - framer_.LastByteUs() >= framer_.SilenceUs()) {
            if (auto frame = framer_.Flush()) HandleFrame(*frame, firstByteUs);
        }
        // Runs on every pass, so queued replies keep going out while requests arrive.
        WriteDue();
        if (options_.live && clk::NowUs() / 1000 >= nextTickMs) {
            nextTickMs = clk::NowUs() / 1000 + kLiveTickMs;
            for (auto& d : drives_) d->Tick(nextTickMs);
        }
    }
}

void SimBus::HandleFrame(const std::vector<uint8_t>& frame, int64_t firstByteUs) {
    const uint32_t baud = LineBaud();
    for (auto& d : drives_) {
        if (d->BaudRate() != baud) continue;  // at another bit rate a drive hears only noise
        const DriveAnswer answer = d->Respond(frame);
        if (!answer.reply) continue;
        // Clears the after-frame flag, so the next byte starts a new frame instead of breaking the
        // one just answered.
        framer_.Answered();
        Send(answer, frame, firstByteUs, baud);
    }
}

void SimBus::Send(const DriveAnswer& answer, const std::vector<uint8_t>& request, int64_t firstByteUs,
                  uint32_t baud) {
    // Noise comes right before the reply; a split reply goes out as its first part, a
    // pause, and the rest.
    std::vector<uint8_t> head = answer.noise;
    const std::vector<uint8_t>& reply = *answer.reply;
    // A split point outside 1 to size-1 means no split: with an 8-byte reply, 0 or 8 sends all 8
    // bytes as the head.
    const std::size_t splitAt = answer.splitAt > 0 && answer.splitAt < reply.size() ? answer.splitAt : reply.size();
    head.insert(head.end(), reply.begin(), reply.begin() + std::ptrdiff_t(splitAt));
    const std::vector<uint8_t> tail(reply.begin() + std::ptrdiff_t(splitAt), reply.end());
    const int64_t pauseUs = int64_t(answer.splitPauseMs) * 1000;
    if (options_.queuedReplyDelayMs > 0) {
        // Queued: the reply goes out later, without holding up the next requests.
        const int64_t charUs = options_.wireTiming ? CharTimeUs(baud) : 0;
        const int64_t requestEndUs = firstByteUs + int64_t(request.size()) * charUs;
        // At 9600, an 8-byte request starting at t ends at t + 8336 µs; the reply starts 3647 µs
        // later plus the queue delay and the drive's own delay.
        const int64_t startUs = requestEndUs + (charUs * 7) / 2 + int64_t(options_.queuedReplyDelayMs) * 1000 +
                                int64_t(answer.delayMs) * 1000;
        Schedule(head, startUs, charUs);
        if (!tail.empty()) Schedule(tail, startUs + int64_t(head.size()) * charUs + pauseUs, charUs);
        return;
    }
    // These writes and waits happen in the serving thread, so a delay holds up the reading of
    // further requests.
    if (!options_.wireTiming) {
        if (answer.echo) WriteNow(request);
        if (answer.delayMs > 0) clk::WaitUs(int64_t(answer.delayMs) * 1000);
        WriteNow(head);
        if (tail.empty()) return;
        clk::WaitUs(pauseUs);
        WriteNow(tail);
        return;
    }
    const int64_t charUs = CharTimeUs(baud);
    // The request occupied the line from its first byte for its own length; a
    // half-duplex echo comes back as it goes out.
    if (answer.echo) WritePaced(request, firstByteUs, charUs);
    const int64_t requestEndUs = firstByteUs + int64_t(request.size()) * charUs;
    const int64_t replyStartUs =
        requestEndUs + (charUs * 7) / 2 + int64_t(answer.delayMs) * 1000 + int64_t(answer.busyMs) * 1000;
    WritePaced(head, replyStartUs, charUs);
    if (!tail.empty()) WritePaced(tail, replyStartUs + int64_t(head.size()) * charUs + pauseUs, charUs);
}

// Queued replies keep their order: one never starts before the one ahead has ended.
void SimBus::Schedule(const std::vector<uint8_t>& bytes, int64_t startUs, int64_t charUs) {
    // A reply starts no earlier than one character after the last queued byte; at least 1 µs keeps
    // the times increasing when the character time is 0.
    if (!scheduled_.empty()) startUs = std::max(startUs, scheduled_.back().first + std::max<int64_t>(charUs, 1));
    // Byte i is due (i + 1) character times after the start, when its last bit would have arrived.
    for (std::size_t i = 0; i < bytes.size(); ++i) scheduled_.emplace_back(startUs + int64_t(i + 1) * charUs, bytes[i]);
}

void SimBus::WriteDue() {
    const int64_t now = clk::NowUs();
    std::vector<uint8_t> due;
    // The queue is in time order, so the first byte not yet due ends the batch.
    while (!scheduled_.empty() && scheduled_.front().first <= now) {
        due.push_back(scheduled_.front().second);
        scheduled_.pop_front();
    }
    if (!due.empty()) WriteNow(due);
}

// Each byte is handed over when its last bit would have arrived.
void SimBus::WritePaced(const std::vector<uint8_t>& bytes, int64_t startUs, int64_t charUs) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        clk::WaitUntilUs(startUs + int64_t(i + 1) * charUs);
        WriteNow({bytes[i]});
    }
}

// Nobody reading the slave means the bytes are lost, as on a line: never block.
void SimBus::WriteNow(const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(masterFd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN (nobody is draining the slave) or any other error drops the rest of the
            // bytes.
            return;
        }
    }
}

}  // namespace sim
