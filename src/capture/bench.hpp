#pragma once
#include <string>

#include "util/error.hpp"

namespace velmar::capture {

// Measures capture and encoding of the main screen; returns the report line.
Result<std::string> bench();

}  // namespace velmar::capture
