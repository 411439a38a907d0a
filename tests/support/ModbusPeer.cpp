/*
 * Provides three test peers, each serving from its own thread: a libmodbus RTU slave on a serial
 * path, a libmodbus TCP server on a loopback port, and a bridge that copies bytes between one TCP
 * connection and a pseudo-terminal. Each loop checks stop_ at least every 50 ms through a receive
 * or poll time-out, so a destructor's join returns promptly. Each destructor sets stop_ and joins
 * before freeing the context, mapping or descriptors that the thread uses.
 */
#include "tests/support/ModbusPeer.h"

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>

LibModbusSlave::LibModbusSlave(const std::string& path, int node, uint16_t firstRegister, int registerCount, int baud)
    : first_(firstRegister) {
    ctx_ = modbus_new_rtu(path.c_str(), baud, 'N', 8, 1);
    if (!ctx_) throw std::runtime_error("modbus_new_rtu failed");
    modbus_set_slave(ctx_, node);
    if (modbus_connect(ctx_) != 0) throw std::runtime_error("modbus_connect failed on " + path);
    // Only holding registers are mapped, with addresses starting at firstRegister. Register()
    // subtracts first_ to index them.
    map_ = modbus_mapping_new_start_address(0, 0, 0, 0, firstRegister, unsigned(registerCount), 0, 0);
    if (!map_) throw std::runtime_error("modbus_mapping_new failed");
    // A short indication time-out lets the thread notice the stop request.
    modbus_set_indication_timeout(ctx_, 0, 50000);
    thread_ = std::thread([this] { Run(); });
}

LibModbusSlave::~LibModbusSlave() {
    stop_ = true;
    thread_.join();
    modbus_mapping_free(map_);
    modbus_close(ctx_);
    modbus_free(ctx_);
}

uint16_t& LibModbusSlave::Register(uint16_t index) { return map_->tab_registers[index - first_]; }

void LibModbusSlave::Run() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    // modbus_receive returns without a request after the 50 ms indication time-out, which lets the
    // loop test stop_ again.
    while (!stop_) {
        const int n = modbus_receive(ctx_, query);
        if (n > 0) modbus_reply(ctx_, query, n, map_);
    }
}

namespace {

// A listening socket on 127.0.0.1 and a free port.
int ListenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname reads it back.
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A poll error counts as not readable.
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

LibModbusTcpServer::LibModbusTcpServer(uint16_t firstRegister, int registerCount) : first_(firstRegister) {
    // libmodbus's own listen takes a fixed port; the socket of port 0 is made here and
    // handed to its accept.
    listenFd_ = ListenOnLoopback(port_);
    ctx_ = modbus_new_tcp("127.0.0.1", port_);
    if (!ctx_) throw std::runtime_error("modbus_new_tcp failed");
    map_ = modbus_mapping_new_start_address(0, 0, 0, 0, firstRegister, unsigned(registerCount), 0, 0);
    if (!map_) throw std::runtime_error("modbus_mapping_new failed");
    modbus_set_indication_timeout(ctx_, 0, 50000);
    thread_ = std::thread([this] { Run(); });
}

LibModbusTcpServer::~LibModbusTcpServer() {
    stop_ = true;
    thread_.join();
    modbus_mapping_free(map_);
    modbus_close(ctx_);
    modbus_free(ctx_);
    ::close(listenFd_);
}

uint16_t& LibModbusTcpServer::Register(uint16_t index) { return map_->tab_registers[index - first_]; }

void LibModbusTcpServer::Run() {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_) {
        // The listening socket is polled, so a server with no client still checks stop_ every 50
        // ms.
        if (!Readable(listenFd_, 50)) continue;
        // modbus_tcp_accept takes the listening descriptor in s and accepts the connection into
        // ctx_.
        int s = listenFd_;
        if (modbus_tcp_accept(ctx_, &s) < 0) continue;
        while (!stop_) {
            const int n = modbus_receive(ctx_, query);
            if (n > 0) {
                modbus_reply(ctx_, query, n, map_);
            } else if (n < 0 && errno != ETIMEDOUT) {
                break;  // the client went away
            }
        }
        // The client's socket is closed before the next accept.
        modbus_close(ctx_);
    }
}

TcpPtyBridge::TcpPtyBridge() {
    listenFd_ = ListenOnLoopback(port_);
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    char name[PATH_MAX] = {};
    // Raw mode passes every byte through the pty unchanged.
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    peerPath_ = name;
    thread_ = std::thread([this] { Run(); });
}

TcpPtyBridge::~TcpPtyBridge() {
    stop_ = true;
    thread_.join();
    for (int fd : {listenFd_, master_, slave_}) ::close(fd);
}

void TcpPtyBridge::Run() {
    uint8_t bytes[512];
    while (!stop_) {
        if (!Readable(listenFd_, 50)) {
            // Nothing to carry while no one is connected: what the peer sends is lost.
            while (Readable(master_, 0) && ::read(master_, bytes, sizeof bytes) > 0) {
            }
            continue;
        }
        const int s = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        while (!stop_) {
            pollfd p[2] = {{s, POLLIN, 0}, {master_, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(s, bytes, sizeof bytes, 0);
                // A receive of 0 or less means the client closed or failed, which ends this
                // connection.
                if (n <= 0) break;
                if (::write(master_, bytes, std::size_t(n)) != n) break;
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(master_, bytes, sizeof bytes);
                // MSG_NOSIGNAL keeps a send to a closed client from raising SIGPIPE. Instead it
                // returns an error and ends the connection.
                if (n > 0 && ::send(s, bytes, std::size_t(n), MSG_NOSIGNAL) != n) break;
            }
        }
        ::close(s);
    }
}
