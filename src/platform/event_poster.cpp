#include "platform/event_poster.hpp"

namespace velmar::platform::cg {

std::uint64_t modifier_flag(std::uint16_t virtual_key) {
    switch (virtual_key) {
        case 55:  // Command
        case 54:  // right Command
            return kFlagCommand;
        case 56:  // Shift
        case 60:  // right Shift
            return kFlagShift;
        case 58:  // Option
        case 61:  // right Option
            return kFlagOption;
        case 59:  // Control
        case 62:  // right Control
            return kFlagControl;
        default:
            return 0;
    }
}

}  // namespace velmar::platform::cg
