#pragma once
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
