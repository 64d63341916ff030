/*
 * Renders an error chain as one text, e.g. {"load", "denied"} gives "load: denied".
 */
#include "util/error.hpp"

namespace velmar {

std::string Error::text() const {
    std::string out;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

}  // namespace velmar
