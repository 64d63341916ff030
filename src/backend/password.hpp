#pragma once
#include <string>

namespace velmar {

// Six decimal digits with leading zeros, drawn uniformly from 0 to 999999.
std::string new_password();

}  // namespace velmar
