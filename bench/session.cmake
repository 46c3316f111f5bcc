tovan_benchmark(NAME session_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_bench.cpp
  DEPS tovan_session tovan_sqlite tovan_os)
