/*
 * Words a port fault for the operator. The fault's kind decides which of its fields are used: the
 * reason, the place, the time waited or the bytes heard.
 */
#include "port_fault_text.h"

#include "link/mbus.h"
#include "system_reason.h"

namespace {

std::string Within(std::chrono::milliseconds waited) {
    return std::to_string(waited.count()) + " мс";
}

// A busy port is said with who holds it, as the busy-port finder named them.
std::string SystemText(const sPortFault& fault) {
    const std::string text = ReasonInRussian(fault.Reason);
    return fault.BusyCause.empty() ? text : text + " " + fault.BusyCause;
}

} // namespace

// The last digit picks the forms, except that 11 to 14 always take the plural: 21 gives "пришёл 21
// байт", 3 gives "пришло 3 байта", and 112 gives "пришло 112 байт" because its last two digits are
// 12.
std::string CameBytes(size_t count) {
    const size_t lastTwo = count % 100;
    const size_t last = count % 10;
    const bool teens = lastTwo >= 11 && lastTwo <= 14;
    const char* verb = last == 1 && !teens ? "пришёл " : "пришло ";
    const char* noun = last >= 2 && last <= 4 && !teens ? " байта" : " байт";
    return verb + std::to_string(count) + noun;
}

std::string PortFaultText(const sPortFault& fault) {
    using Kind = sPortFault::Kind;
    switch (fault.What) {
    case Kind::None:
        return {};
    case Kind::System:
        return SystemText(fault);
    case Kind::Plain:
        // Passed on as it stands, while a System reason goes through ReasonInRussian.
        return fault.Reason;
    case Kind::NoAnswerWithin:
        return fault.Where + ": нет ответа за " + Within(fault.Waited);
    case Kind::NotAnAnswerWithin:
        return fault.Where + ": за " + Within(fault.Waited) + " " + CameBytes(fault.BytesHeard) +
               ", не ответ";
    case Kind::EchoMissing:
        return fault.Where +
               ": эхо запроса не пришло, хотя эхо линии включено: устройство ответило без него, "
               "на этой линии эха нет";
    }
    // Reached by a kind that no case names: its raw reason is still shown.
    return fault.Reason;
}

std::string PortFaultText(const TMBus& link) {
    return PortFaultText(link.LastPortFault());
}
