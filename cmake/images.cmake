# Builds the customer window's images (assets/*.png, drawn by
# assets/make_images.py) into the program as byte arrays, so the window needs
# no file at run time.
set(VELMAR_IMAGES icon logo)
set(VELMAR_IMAGES_SOURCE ${CMAKE_BINARY_DIR}/generated/images.cpp)
set(_src "// Generated at build time from assets/*.png; do not edit.\n#include <cstddef>\n#include <cstdint>\nnamespace velmar::ui::images {\n")
foreach(name ${VELMAR_IMAGES})
  set(_png ${CMAKE_SOURCE_DIR}/assets/${name}.png)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_png})
  file(READ ${_png} _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _src
    "extern const std::uint8_t ${name}_png[];\nextern const std::size_t ${name}_png_size;\n"
    "const std::uint8_t ${name}_png[] = {${_bytes}};\nconst std::size_t ${name}_png_size = ${_size};\n")
endforeach()
string(APPEND _src "}\n")
file(WRITE ${VELMAR_IMAGES_SOURCE}.tmp "${_src}")
configure_file(${VELMAR_IMAGES_SOURCE}.tmp ${VELMAR_IMAGES_SOURCE} COPYONLY)
