# Every outside library, found once, as imported targets the folders link against.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Optimised builds take the outside libraries from their static archives (Debian's -dev
# packages ship them) where one exists: every shared library adds its own loading and
# symbol look-ups to each start of the program, and `tovan --version` would spend most of
# its time there. OpenSSL stays shared, as libcurl's SSH library loads it too: its
# functions are opened at their first call instead (TOVAN_LAZY_IMPORTS), like libzip's;
# with them, libcurl comes from its archive (protocols/http). fmt has no archive.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(tovan_static_default ON)
else()
  set(tovan_static_default OFF)
endif()
option(TOVAN_STATIC_DEPS "Link the outside libraries that have archives statically"
  ${tovan_static_default})
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc data)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)
# Image codecs of the read_image tool.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# Word documents and workbooks are zip archives of XML parts.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
if(TOVAN_TESTS)
  # Tests make workbooks with another program's writer.
  pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
endif()

# Points an imported library at the static archive beside its shared one.
function(tovan_use_static_archive target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(property INTERFACE_LINK_LIBRARIES)
  else()
    set(property IMPORTED_LOCATION)
    get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
    if(configs)
      foreach(config ${configs})
        list(APPEND extra IMPORTED_LOCATION_${config})
      endforeach()
    endif()
  endif()
  foreach(p ${property} ${extra})
    get_target_property(libraries ${target} ${p})
    if(NOT libraries)
      continue()
    endif()
    set(archives)
    foreach(library ${libraries})
      if(library MATCHES "^/.*\\.so(\\.[0-9.]+)?$")
        string(REGEX REPLACE "\\.so(\\.[0-9.]+)?$" ".a" archive "${library}")
        if(NOT EXISTS "${archive}")
          message(FATAL_ERROR "TOVAN_STATIC_DEPS: ${archive} is missing (${target})")
        endif()
        set(library "${archive}")
      endif()
      list(APPEND archives "${library}")
    endforeach()
    set_target_properties(${target} PROPERTIES ${p} "${archives}")
  endforeach()
endfunction()
if(TOVAN_STATIC_DEPS)
  foreach(target SQLite::SQLite3 PkgConfig::PCRE2 PkgConfig::TREE_SITTER PNG::PNG JPEG::JPEG GIF::GIF PkgConfig::WEBP
          yaml-cpp Boost::url PkgConfig::LIBXML2 PkgConfig::BROTLI PkgConfig::ZSTD)
    tovan_use_static_archive(${target})
  endforeach()
  # zlib only where libzip is opened lazily: a shared libzip brings the shared zlib along,
  # and the archives that need zlib would then find it only through libzip.
  if(TOVAN_LAZY_IMPORTS)
    tovan_use_static_archive(ZLIB::ZLIB)
  endif()
  pkg_check_modules(BROTLI_COMMON REQUIRED IMPORTED_TARGET libbrotlicommon)
  tovan_use_static_archive(PkgConfig::BROTLI_COMMON)
  set_property(TARGET PkgConfig::BROTLI APPEND PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::BROTLI_COMMON)
  # What the archives need in turn, which their shared forms bring along themselves.
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
  tovan_use_static_archive(PkgConfig::LZMA)
  # ICU's data alone is 31 MB, which only text that is not plain ASCII needs: where the
  # program can open libraries at their first call, ICU is opened so (platform/lazy_import)
  # and the system's copy of its data comes with it.
  if(NOT TOVAN_LAZY_IMPORTS)
    foreach(target ICU::uc ICU::data)
      tovan_use_static_archive(${target})
    endforeach()
    set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data ${CMAKE_DL_LIBS} Threads::Threads)
  endif()
  # libxml2's archive as a library of its own, so that what it needs is linked after it
  # even where another library brought those in earlier (GNU ld reads archives once).
  get_target_property(xml_archive PkgConfig::LIBXML2 INTERFACE_LINK_LIBRARIES)
  if(NOT xml_archive MATCHES "^[^;]+\\.a$")
    message(FATAL_ERROR "TOVAN_STATIC_DEPS: libxml2 links more than its archive: ${xml_archive}")
  endif()
  add_library(tovan_libxml2_archive STATIC IMPORTED)
  set_target_properties(tovan_libxml2_archive PROPERTIES IMPORTED_LOCATION "${xml_archive}"
    INTERFACE_LINK_LIBRARIES "ICU::uc;PkgConfig::LZMA;ZLIB::ZLIB;m")
  set_target_properties(PkgConfig::LIBXML2 PROPERTIES INTERFACE_LINK_LIBRARIES tovan_libxml2_archive)
endif()

# Asio, Beast and URL: header-only apart from boost_url.
add_library(tovan_boost INTERFACE)
target_link_libraries(tovan_boost INTERFACE Boost::headers Boost::url Threads::Threads)

# The headers that nearly every translation unit pulls in through the runtime, the JSON
# values and the formatting helpers. Parsing them once per build, rather than once per
# file, is most of a cold build's time.
set(TOVAN_PCH_HEADERS
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/async_result.hpp> <boost/asio/io_context.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/experimental/parallel_group.hpp>
  <nlohmann/json.hpp> <fmt/format.h>
  <string> <string_view> <vector> <map> <unordered_map> <optional> <expected> <variant>
  <memory> <functional> <chrono> <filesystem> <mutex>)

# One precompiled header shared by every library: the same compile settings reach all of
# them through tovan_options. Clang refuses a header built for other flags instead of
# falling back: where libraries are shared, every file is position-independent for it.
# Every library formats text, and the header's build settings must be the same for all:
# fmt's own definitions come with tovan_options. A header that cannot be used is a warning,
# so a CI build (warnings as errors) never slows down unnoticed.
target_link_libraries(tovan_options INTERFACE fmt::fmt)
set(TOVAN_USE_PCH OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(TOVAN_USE_PCH ON)
  # Without its timestamp clang's header is the same bytes each time it is built in one
  # folder, so the compiler cache serves it, and every file built on it, to a fresh
  # checkout there as well.
  target_compile_options(tovan_options INTERFACE -Winvalid-pch
    $<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>)
  file(WRITE ${PROJECT_BINARY_DIR}/tovan_pch.cpp "")
  add_library(tovan_pch STATIC ${PROJECT_BINARY_DIR}/tovan_pch.cpp)
  target_link_libraries(tovan_pch PRIVATE tovan_options)
  target_precompile_headers(tovan_pch PRIVATE ${TOVAN_PCH_HEADERS})
  # The libraries compiled for size take a header built for size: a header built with
  # other optimisation is refused.
  if(TOVAN_LEAN_PROGRAM)
    add_library(tovan_pch_size STATIC ${PROJECT_BINARY_DIR}/tovan_pch.cpp)
    target_link_libraries(tovan_pch_size PRIVATE tovan_options)
    target_compile_options(tovan_pch_size PRIVATE ${TOVAN_SIZE_FLAG})
    target_precompile_headers(tovan_pch_size PRIVATE ${TOVAN_PCH_HEADERS})
  endif()
endif()

# The test executables get their own, with GoogleTest on top.
if(TOVAN_TESTS)
  file(WRITE ${PROJECT_BINARY_DIR}/tovan_test_pch.cpp "")
  add_library(tovan_test_pch STATIC ${PROJECT_BINARY_DIR}/tovan_test_pch.cpp)
  set_target_properties(tovan_test_pch PROPERTIES TOVAN_NO_COVERAGE ON)
  find_package(GTest REQUIRED)
  target_link_libraries(tovan_test_pch PUBLIC tovan_options GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_compile_definitions(tovan_test_pch PUBLIC TOVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOVAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(tovan_test_pch PUBLIC <gtest/gtest.h> <gmock/gmock.h> ${TOVAN_PCH_HEADERS})
endif()
