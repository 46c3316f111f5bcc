tovan_benchmark(NAME command_line_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_bench.cpp
  DEPS tovan_cli_definition)
