#pragma once
#include <string>

#include "util/error.hpp"

namespace velmar::capture {

// Measures capture, halving and encoding of the first monitor; returns the
// one-line report ("BENCH ekran ...").
Result<std::string> bench();

}  // namespace velmar::capture
