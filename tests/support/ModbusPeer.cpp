#include "tests/support/ModbusPeer.h"

#include <modbus/modbus.h>

#include <stdexcept>

LibModbusSlave::LibModbusSlave(const std::string& path, int node, uint16_t firstRegister, int registerCount, int baud)
    : first_(firstRegister) {
    ctx_ = modbus_new_rtu(path.c_str(), baud, 'N', 8, 1);
    if (!ctx_) throw std::runtime_error("modbus_new_rtu failed");
    modbus_set_slave(ctx_, node);
    if (modbus_connect(ctx_) != 0) throw std::runtime_error("modbus_connect failed on " + path);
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
    while (!stop_) {
        const int n = modbus_receive(ctx_, query);
        if (n > 0) modbus_reply(ctx_, query, n, map_);
    }
}
