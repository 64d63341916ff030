// Prints how the agent's own reader sees the identity file at the given path:
// one line, "MISSING", "DAMAGED" or the identity as the agent writes it (one
// line of JSON). Used by the soak script's kill run.

#include <cstdio>
#include <string>

#include "access/identity.hpp"
#include "util/file.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: identity_read FILE\n");
        return 2;
    }
    const auto text = velmar::file::read(argv[1], velmar::kIdentityFileLimit);
    if (!text) {
        std::puts("MISSING");
        return 0;
    }
    const auto identity = velmar::parse_identity(*text);
    if (!identity) {
        std::puts("DAMAGED");
        return 0;
    }
    std::string line = velmar::serialize_identity(*identity);
    for (char& c : line)
        if (c == '\n') c = ' ';
    std::puts(line.c_str());
    return 0;
}
