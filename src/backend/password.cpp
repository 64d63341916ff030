#include "backend/password.hpp"

#include <cstdio>

#include "util/random.hpp"

namespace velmar {

std::string new_password() {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(random::below(1'000'000)));
    return buf;
}

}  // namespace velmar
