/*
 * Builds the message after a failed exchange: the caller's text, or, for an order whose outcome is
 * unknown, that notice plus one read of the drive's evidence register rendered as a sentence.
 */
#include "comm/OrderOutcome.h"

#include <cstdio>

#include "comm/Modbus.h"
#include "drive/Orders.h"

std::string ExchangeFailureText(const std::string& usual, uint8_t node) {
    LinkState& link = Link();
    if (link.lastFailure != LinkFailure::OutcomeUnknown || link.unknownOrder == nullptr) return usual;
    const drive::Order& order = *link.unknownOrder;
    std::string text = drive::OutcomeUnknownText(order.name);
    const drive::OrderEvidence& e = order.evidence;
    if (e.reg == 0 || link.portLost) return text;
    if (ReadObject(node, e.reg, e.count) != 0) {
        link.lastFailure = LinkFailure::OutcomeUnknown;  // the order's state, not the read's
        link.unknownOrder = &order;
        return text + "\nThe drive's state could not be read.";
    }
    const uint32_t value = link.lastValue;
    char sentence[160];
    // With no mask, whenSet is a format given the value as a signed int; otherwise it picks
    // whenSet when any masked bit is set.
    if (e.mask == 0)
        std::snprintf(sentence, sizeof sentence, e.whenSet, int(int32_t(value)));
    else
        std::snprintf(sentence, sizeof sentence, "%s", (value & e.mask) ? e.whenSet : e.whenClear);
    // The successful read replaced the link's failure record, so the unknown order is put back.
    link.lastFailure = LinkFailure::OutcomeUnknown;
    link.unknownOrder = &order;
    return text + "\n" + sentence;
}
