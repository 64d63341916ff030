// The identity file "agent.json" as found on disk, which anything with the
// user's rights may have written: what reads must write back to the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "access/identity.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto identity = velmar::parse_identity(text);
    if (!identity) return 0;
    const auto again = velmar::parse_identity(velmar::serialize_identity(*identity));
    VELMAR_FUZZ_CHECK(again && *again == *identity);
    return 0;
}
