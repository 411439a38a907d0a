// tqr-drive-sim: a virtual drive on a pseudo-terminal, for trying the tool without
// hardware. Prints the terminal's path first, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include "sim/SimBus.h"
#include "sim/SimNetwork.h"
#include "sim/SimOptions.h"

namespace {

// The signal handler reaches the running server only through these two pointers; each is set just
// before the stop signals are installed and set back to null once its Serve returns.
sim::SimBus* g_bus = nullptr;
sim::SimNetServer* g_net = nullptr;

// Only asks the bus or the network server to stop, so that Serve returns and the program leaves
// main normally.
void OnSignal(int) {
    if (g_bus) g_bus->RequestStop();
    if (g_net) g_net->RequestStop();
}

// With a zeroed sigaction, so no flags are set. SIGPIPE is ignored so that writing to a closed
// peer gives an error return instead of ending the process.
void OnStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// The drives behind a network: the port names first, one a line, then serve.
int ServeNetwork(sim::SimBus& bus, const sim::SimCommandLine& cmd) {
    sim::NetServeOptions options;
    options.wireTiming = cmd.bus.wireTiming;
    options.dropAfterRequests = cmd.dropAfterRequests;
    sim::SimNetServer server(bus, options);
    std::string error;
    // Every address must be taken; the first failure exits with 1 before anything is served.
    for (const auto& where : cmd.listen) {
        if (!server.Listen(where, error)) {
            std::cerr << "tqr-drive-sim: " << error << "\n";
            return 1;
        }
    }
    g_net = &server;
    OnStopSignals();
    // The addresses go to stdout, one a line, and are flushed before serving starts, so a starting
    // program can read them; drive details go to stderr.
    for (std::size_t i = 0; i < server.ListenerCount(); ++i) std::printf("%s\n", server.Url(i).c_str());
    std::fflush(stdout);
    for (std::size_t i = 0; i < bus.DriveCount(); ++i) {
        const auto& d = bus.Drive(i);
        std::fprintf(stderr, "drive node %u at %u bit/s (serial side), firmware \"%s\"\n", d.Node(), d.BaudRate(),
                     d.FirmwareText().c_str());
    }
    server.Serve();
    g_net = nullptr;
    return 0;
}

}  // namespace

// Exit codes: 2 for a bad command line or an exception, 1 when a listener or the terminal cannot
// be opened, 0 after a normal stop.
int main(int argc, char** argv) {
    sim::SimCommandLine cmd;
    std::string error;
    if (!sim::ParseSimCommandLine({argv + 1, argv + argc}, cmd, error)) {
        std::cerr << "tqr-drive-sim: " << error << "\n";
        return 2;
    }
    if (cmd.help) {
        std::cout << sim::SimUsage();
        return 0;
    }
    try {
        sim::SimBus bus(cmd.bus);
        for (const auto& d : cmd.drives) {
            sim::VirtualDrive& drive = bus.AddDrive(d);
            // Faults given for all drives are added before the drive's own.
            for (const auto& f : cmd.faults) drive.AddFault(f);
            for (const auto& f : d.faults) drive.AddFault(f);
        }
        // Network mode replaces the pseudo-terminal: the bus is never opened.
        if (!cmd.listen.empty()) return ServeNetwork(bus, cmd);
        if (!bus.Open(error)) {
            std::cerr << "tqr-drive-sim: " << error << "\n";
            return 1;
        }
        g_bus = &bus;
        OnStopSignals();

        // The terminal's path is the first stdout line, flushed at once so a starting program can
        // read it before serving begins.
        std::printf("%s\n", bus.SlavePath().c_str());
        std::fflush(stdout);
        for (std::size_t i = 0; i < bus.DriveCount(); ++i) {
            const auto& d = bus.Drive(i);
            std::fprintf(stderr, "drive node %u at %u bit/s, firmware \"%s\"\n", d.Node(), d.BaudRate(),
                         d.FirmwareText().c_str());
        }
        bus.Serve();
        g_bus = nullptr;
    } catch (const std::exception& e) {
        std::cerr << "tqr-drive-sim: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
