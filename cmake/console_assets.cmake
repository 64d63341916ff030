# Builds the operator console's window icon (raw RGBA) and its built-in page
# into the program; nothing of them is read from files at run time.
set(VELMAR_CONSOLE_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/console_assets.cpp)
set(_icon ${CMAKE_SOURCE_DIR}/assets/console/window_icon.rgba)
set(_page ${CMAKE_SOURCE_DIR}/assets/console/shell/index.html)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_icon} ${_page})
file(READ ${_icon} _icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _icon_bytes "${_icon_hex}")
file(READ ${_page} _page_text)
file(WRITE ${VELMAR_CONSOLE_ASSETS_SOURCE}.tmp
  "// Generated at build time from assets/console; do not edit.\n"
  "#include <cstddef>\n"
  "#include <cstdint>\n"
  "namespace velmar::console::assets {\n"
  "extern const std::uint8_t kWindowIcon[];\n"
  "extern const std::size_t kWindowIconSize;\n"
  "extern const char* const kBuiltinPage;\n"
  "const std::uint8_t kWindowIcon[] = {${_icon_bytes}};\n"
  "const std::size_t kWindowIconSize = sizeof kWindowIcon;\n"
  "const char* const kBuiltinPage = R\"velmarpage(${_page_text})velmarpage\";\n"
  "}\n")
configure_file(${VELMAR_CONSOLE_ASSETS_SOURCE}.tmp ${VELMAR_CONSOLE_ASSETS_SOURCE} COPYONLY)
