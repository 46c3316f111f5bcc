tovan_benchmark(NAME acp_session_list_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acp_session_list_bench.cpp
  DEPS tovan_acp tovan_session tovan_sqlite tovan_os)
