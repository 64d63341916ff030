#pragma once
// The public root certificate authorities built into the program at build
// time (the source is generated from Mozilla's list; see cmake/roots.cmake).

#include <cstddef>

namespace velmar::tls {

extern const char* const kRootCertificatesPem;
extern const std::size_t kRootCertificateCount;

}  // namespace velmar::tls
