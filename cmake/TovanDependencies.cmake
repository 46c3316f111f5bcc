# Every outside library, found once, as imported targets the folders link against.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)

# Asio, Beast and URL: header-only apart from boost_url.
add_library(tovan_boost INTERFACE)
target_link_libraries(tovan_boost INTERFACE Boost::headers Boost::url Threads::Threads)

# One precompiled header shared by the test executables: GoogleTest and the JSON header
# are in nearly every test translation unit.
if(TOVAN_TESTS)
  file(WRITE ${PROJECT_BINARY_DIR}/tovan_test_pch.cpp "")
  add_library(tovan_test_pch STATIC ${PROJECT_BINARY_DIR}/tovan_test_pch.cpp)
  find_package(GTest REQUIRED)
  target_link_libraries(tovan_test_pch PUBLIC tovan_options GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_compile_definitions(tovan_test_pch PUBLIC TOVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOVAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(tovan_test_pch PUBLIC
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <string> <vector> <map> <optional> <expected>)
endif()
