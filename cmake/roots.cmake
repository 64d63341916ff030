# Builds the public root certificate authorities into the program from the
# Mozilla list that Debian ships in ca-certificates. The program never reads
# the system's trust store at run time.
set(VELMAR_ROOTS_DIR /usr/share/ca-certificates/mozilla)
set(VELMAR_ROOTS_SOURCE ${CMAKE_BINARY_DIR}/generated/root_certificates.cpp)
file(GLOB VELMAR_ROOT_FILES ${VELMAR_ROOTS_DIR}/*.crt)
list(SORT VELMAR_ROOT_FILES)
set(_pem "")
foreach(f ${VELMAR_ROOT_FILES})
  file(READ ${f} _one)
  string(APPEND _pem "${_one}\n")
endforeach()
list(LENGTH VELMAR_ROOT_FILES VELMAR_ROOT_COUNT)
# Raw string delimiters keep the PEM text as it is.
file(WRITE ${VELMAR_ROOTS_SOURCE}.tmp
  "// Generated at build time from ${VELMAR_ROOTS_DIR}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace velmar::tls {\n"
  "extern const char* const kRootCertificatesPem;\n"
  "extern const std::size_t kRootCertificateCount;\n"
  "const char* const kRootCertificatesPem = R\"velmarpem(${_pem})velmarpem\";\n"
  "const std::size_t kRootCertificateCount = ${VELMAR_ROOT_COUNT};\n"
  "}\n")
configure_file(${VELMAR_ROOTS_SOURCE}.tmp ${VELMAR_ROOTS_SOURCE} COPYONLY)
