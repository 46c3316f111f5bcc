tovan_benchmark(NAME analyze_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/analyze_bench.cpp
  DEPS tovan_code_analysis tovan_os)
