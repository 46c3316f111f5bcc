tovan_benchmark(NAME config_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_bench.cpp
  DEPS tovan_config tovan_os)
