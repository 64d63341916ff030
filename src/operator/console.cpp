#include "operator/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmar::console {

bool requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--operator" || a == "--keyhook") return true;
    }
    return false;
}

void run(int, char**) {
    std::fputs("velmar: operator console is not available in this build\n", stderr);
    std::exit(2);
}

}  // namespace velmar::console
