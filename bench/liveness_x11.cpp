/*
 * Starts an Xvfb server and reads back the display number it picked, then drives two client
 * connections to it. PingProbe sends _NET_WM_PING client messages to a window from a worker thread
 * and timestamps the replies that arrive on the root window. TestPointer injects pointer motion
 * and left-button events through XTEST from the caller's thread. Each class opens a Display of its
 * own, so InitXlibThreads comes first. PingProbe's sent_ log is shared between the worker and the
 * callers under mutex_.
 */
#include "bench/liveness_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/Clock.h"

namespace {

// Casts the opaque pointer the classes store back to Display*.
Display* Dpy(void* d) { return static_cast<Display*>(d); }

// Upper bound on how long Start waits for Xvfb to report its display number.
constexpr int kScreenStartTimeoutMs = 10000;

}  // namespace

void InitXlibThreads() { XInitThreads(); }

// ---- VirtualScreen ----------------------------------------------------------------------

VirtualScreen::~VirtualScreen() {
    // A pid_ of -1 means no child was forked, so there is nothing to end.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Blocks until Xvfb exits and reaps it.
    waitpid(pid_, &status, 0);
}

bool VirtualScreen::Start(std::string& error) {
    // The child inherits ready[1] and hands its number to Xvfb as -displayfd; the parent reads
    // ready[0].
    int ready[2];
    if (pipe(ready) != 0) {
        error = "cannot create a pipe";
        return false;
    }
    pid_ = fork();
    if (pid_ < 0) {
        error = "cannot fork";
        return false;
    }
    if (pid_ == 0) {
        close(ready[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        const std::string fd = std::to_string(ready[1]);
        // Xvfb writes the display number it took to -displayfd once it accepts clients.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1366x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only if exec fails; the child exits, the pipe hits EOF, and the parent reports
        // the failure.
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child is gone, instead of waiting
    // out the deadline.
    close(ready[1]);
    std::string number;
    const int64_t deadline = clk::NowUs() + int64_t(kScreenStartTimeoutMs) * 1000;
    // The remaining time is recomputed each round, so the total wait stays within the timeout. A
    // timeout, a poll error, EOF or a read error all end the loop. On failure pid_ stays set, so
    // the destructor still ends the child.
    while (number.find('\n') == std::string::npos) {
        pollfd p{ready[0], POLLIN, 0};
        const int left = int((deadline - clk::NowUs()) / 1000);
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buf[16];
        const ssize_t n = read(ready[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, std::size_t(n));
    }
    close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        error = "Xvfb did not start (is the xvfb package installed?)";
        return false;
    }
    // A pipe text of "1\n" gives the name ":1".
    name_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

// ---- PingProbe ----------------------------------------------------------------------------

PingProbe::~PingProbe() {
    // Stop(0) skips the drain and joins the worker before the display it uses is closed.
    if (thread_.joinable()) Stop(0);
    if (display_) XCloseDisplay(Dpy(display_));
}

bool PingProbe::Start(const std::string& display, unsigned long window, int periodMs, std::string& error) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        error = "cannot open display " + display;
        return false;
    }
    display_ = d;
    window_ = window;
    periodMs_ = periodMs;
    // The toolkit answers on the root window with StructureNotify | SubstructureRedirect;
    // SubstructureNotify alone would never see it.
    XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
    // The root-window selection is in effect before the worker sends its first ping.
    XSync(d, False);
    sending_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void PingProbe::Run() {
    Display* d = Dpy(display_);
    const Window root = DefaultRootWindow(d);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    const int fd = ConnectionNumber(d);
    int64_t nextUs = clk::NowUs();
    while (!stop_) {
        const int64_t now = clk::NowUs();
        // Read once, so the check and the stored entry agree on the bucket.
        const int bucket = bucket_;
        if (sending_ && bucket >= 0 && now >= nextUs) {
            long stamp;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sent_.push_back({bucket, now, 0});
                // The stamp is the 1-based position of the entry just appended, so a reply's stamp
                // indexes sent_ directly; the first ping gets stamp 1.
                stamp = long(sent_.size());
            }
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = window_;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = long(ping);
            e.xclient.data.l[1] = stamp;
            e.xclient.data.l[2] = long(window_);
            XSendEvent(d, window_, False, NoEventMask, &e);
            XFlush(d);
            // With a 10 ms period and a ping due at 0 but sent at 35 ms, the next one is due at
            // 35, not at 10. A late loop sends one ping at once, not a burst of catch-up pings.
            nextUs = std::max(nextUs + int64_t(periodMs_) * 1000, now);
        }
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            // Only ping replies on the root window count; every other event is dropped.
            if (e.type != ClientMessage || e.xclient.window != root || e.xclient.message_type != protocols ||
                Atom(e.xclient.data.l[0]) != ping)
                continue;
            const long stamp = e.xclient.data.l[1];
            const int64_t at = clk::NowUs();
            std::lock_guard<std::mutex> lock(mutex_);
            // Stamps outside sent_ are ignored, and only the first answer is recorded, so a
            // duplicate keeps the earliest time.
            if (stamp >= 1 && std::size_t(stamp) <= sent_.size() && sent_[std::size_t(stamp) - 1].answeredUs == 0)
                sent_[std::size_t(stamp) - 1].answeredUs = at;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits between 1 ms and periodMs_. A ping due in 3.4 ms gives 3; an overdue one gives 1.
        // Incoming events wake the poll early.
        const int waitMs = int(std::clamp<int64_t>((nextUs - clk::NowUs()) / 1000, 1, periodMs_));
        poll(&p, 1, waitMs);
    }
}

void PingProbe::Stop(int drainMs) {
    // Sending stops first so the drain can finish, while the worker keeps recording replies. An
    // empty log, or a drainMs of 0 or less, ends the drain at once.
    sending_ = false;
    const int64_t deadline = clk::NowUs() + int64_t(drainMs) * 1000;
    while (clk::NowUs() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::all_of(sent_.begin(), sent_.end(), [](const Sent& s) { return s.answeredUs != 0; })) break;
        }
        clk::SleepUs(5000);
    }
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

int PingProbe::Outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(sent_.begin(), sent_.end(), [](const Sent& s) { return s.answeredUs == 0; }));
}

std::vector<PingProbe::Sample> PingProbe::Samples() const {
    const int64_t now = clk::NowUs();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Sample> out;
    out.reserve(sent_.size());
    for (const Sent& s : sent_) {
        const bool answered = s.answeredUs != 0;
        // An unanswered ping is timed up to the moment of this call.
        out.push_back({s.bucket, double((answered ? s.answeredUs : now) - s.sentUs) / 1000.0, answered});
    }
    return out;
}

// ---- TestPointer ------------------------------------------------------------------------------

TestPointer::~TestPointer() {
    if (display_) XCloseDisplay(Dpy(display_));
}

bool TestPointer::Open(const std::string& display, std::string& error) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        error = "cannot open display " + display;
        return false;
    }
    display_ = d;
    int event = 0, err = 0, major = 0, minor = 0;
    // Press and Release need XTEST; on failure display_ stays open until the destructor closes it.
    if (!XTestQueryExtension(d, &event, &err, &major, &minor)) {
        error = "the X server has no XTEST extension";
        return false;
    }
    return true;
}

int64_t TestPointer::Press(int x, int y) {
    Display* d = Dpy(display_);
    // XSync makes the server apply the move before the button goes down.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    return clk::NowUs();
}

void TestPointer::Release() {
    Display* d = Dpy(display_);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}
