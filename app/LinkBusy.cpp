/*
 * Holds the nesting count in a function-local static that each LinkBusyGuard raises and lowers.
 */
#include "app/LinkBusy.h"

namespace {
int32_t& BusyCount() {
    static int32_t count = 0;
    return count;
}
}  // namespace

bool LinkIsBusy() { return BusyCount() > 0; }

LinkBusyGuard::LinkBusyGuard() { ++BusyCount(); }
LinkBusyGuard::~LinkBusyGuard() { --BusyCount(); }
