#pragma once
// Independent Modbus peers for the tests.
// libmodbus as an independent RTU slave on a pty path, serving a block of holding
// registers from its own thread. Requests for registers outside the block get
// libmodbus's own exception 02.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct _modbus;
struct _modbus_mapping_t;

class LibModbusSlave {
public:
    LibModbusSlave(const std::string& path, int node, uint16_t firstRegister, int registerCount, int baud = 57600);
    ~LibModbusSlave();
    uint16_t& Register(uint16_t index);  // only while no request is being served

private:
    void Run();
    _modbus* ctx_ = nullptr;
    _modbus_mapping_t* map_ = nullptr;
    uint16_t first_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// libmodbus as an independent Modbus TCP server (a gateway) on 127.0.0.1 and a free port,
// serving a block of holding registers to any unit identifier, one connection at a time,
// from its own thread.
class LibModbusTcpServer {
public:
    LibModbusTcpServer(uint16_t firstRegister, int registerCount);
    ~LibModbusTcpServer();
    uint16_t Port() const { return port_; }
    std::string Url() const { return "modbus-tcp://127.0.0.1:" + std::to_string(port_); }
    uint16_t& Register(uint16_t index);  // only while no request is being served

private:
    void Run();
    _modbus* ctx_ = nullptr;
    _modbus_mapping_t* map_ = nullptr;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    uint16_t first_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A device server of our own: a TCP socket on 127.0.0.1 and a free port, joined byte for
// byte to a pseudo-terminal whose other end an RTU peer opens (PeerPath()). One
// connection at a time; a closed connection is followed by the next.
class TcpPtyBridge {
public:
    TcpPtyBridge();
    ~TcpPtyBridge();
    const std::string& PeerPath() const { return peerPath_; }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    void Run();
    int listenFd_ = -1, master_ = -1, slave_ = -1;
    uint16_t port_ = 0;
    std::string peerPath_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
