tovan_benchmark(NAME computer_controller_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/computer_controller_bench.cpp
  DEPS tovan_computer_controller tovan_os fmt::fmt ZLIB::ZLIB PkgConfig::LIBZIP)
target_include_directories(computer_controller_bench PRIVATE ${PROJECT_SOURCE_DIR}/extensions/computer_controller/tests)
