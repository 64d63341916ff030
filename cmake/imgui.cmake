# Dear ImGui 1.86 for the customer window, built from Debian's own source
# package (scripts/install-deps.sh fetches it into .cache/debian-source). Debian's
# libimgui.a has 16-bit characters, and its text fields replace every character
# beyond U+FFFF as it is typed or pasted; this build has 32-bit ones and
# otherwise the flags of Debian's (its debian/patches Makefile): stb's rectangle
# packer and TrueType rasteriser come from libstb, FreeType is available.
set(VELMAR_DEBIAN_SOURCE_DIR ${CMAKE_SOURCE_DIR}/.cache/debian-source CACHE PATH
  "Folder holding the Debian source packages scripts/install-deps.sh fetches")
set(_imgui_tarball ${VELMAR_DEBIAN_SOURCE_DIR}/imgui_1.86+ds.orig.tar.xz)
# Debian's imgui 1.86+ds-1, as its archive lists it.
set(_imgui_sha256 0dace0e8e57d298eb6e93af12dc19420cb96330832f6495c733b90aeeef11f64)
if(NOT EXISTS ${_imgui_tarball})
  message(FATAL_ERROR "Dear ImGui's Debian source (${_imgui_tarball}) is missing: "
    "run scripts/install-deps.sh (as root) to fetch it from Debian's archive.")
endif()
file(SHA256 ${_imgui_tarball} _imgui_sum)
if(NOT _imgui_sum STREQUAL _imgui_sha256)
  message(FATAL_ERROR "${_imgui_tarball} is not Debian's imgui 1.86+ds-1 (SHA-256 ${_imgui_sum}): "
    "remove it and run scripts/install-deps.sh (as root) to fetch it again.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_imgui_tarball})

# Unpacked into the build folder, again only when the tarball changes.
set(_imgui_root ${CMAKE_BINARY_DIR}/imgui-source)
set(_imgui_dir ${_imgui_root}/imgui-1.86)
set(_imgui_stamp ${_imgui_root}/unpacked-from.sha256)
set(_imgui_unpacked "")
if(EXISTS ${_imgui_stamp})
  file(READ ${_imgui_stamp} _imgui_unpacked)
endif()
if(NOT _imgui_unpacked STREQUAL _imgui_sum)
  file(REMOVE_RECURSE ${_imgui_root})
  file(ARCHIVE_EXTRACT INPUT ${_imgui_tarball} DESTINATION ${_imgui_root})
  file(WRITE ${_imgui_stamp} ${_imgui_sum})
endif()

# What the window uses of Debian's libimgui.a: the core, the GLFW and OpenGL 3
# backends, std::string fields (misc/cpp) and the FreeType rasteriser.
add_library(velmar_imgui STATIC
  ${_imgui_dir}/imgui.cpp
  ${_imgui_dir}/imgui_draw.cpp
  ${_imgui_dir}/imgui_tables.cpp
  ${_imgui_dir}/imgui_widgets.cpp
  ${_imgui_dir}/backends/imgui_impl_glfw.cpp
  ${_imgui_dir}/backends/imgui_impl_opengl3.cpp
  ${_imgui_dir}/misc/cpp/imgui_stdlib.cpp
  ${_imgui_dir}/misc/freetype/imgui_freetype.cpp)
# Laid out as Debian installs the headers: misc/'s beside imgui.h. SYSTEM, as
# a package's headers are: our warnings are not theirs.
target_include_directories(velmar_imgui SYSTEM PUBLIC
  ${_imgui_dir} ${_imgui_dir}/misc/cpp ${_imgui_dir}/misc/freetype)
# Every unit that includes imgui.h must agree on the size of ImWchar.
target_compile_definitions(velmar_imgui
  PUBLIC IMGUI_USE_WCHAR32
  PRIVATE
    IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION
    "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
    IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION
    "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
# The OpenGL 3 backend's loader (gl3w) in 1.86 fills a table of 53 pointers
# from 54 names; the 54th lands inside the union that holds the table, which
# names all 54, but UndefinedBehaviorSanitizer's bounds check stops there.
set_source_files_properties(${_imgui_dir}/backends/imgui_impl_opengl3.cpp
  PROPERTIES COMPILE_OPTIONS -fno-sanitize=bounds)
# C++17, the language Debian builds it in (C++20 deprecates some of its
# enumeration arithmetic).
set_target_properties(velmar_imgui PROPERTIES CXX_STANDARD 17)
# The OpenGL 3 backend loads libGL itself (dlopen).
target_link_libraries(velmar_imgui PUBLIC PkgConfig::WINDOW OpenGL::GL ${CMAKE_DL_LIBS})
