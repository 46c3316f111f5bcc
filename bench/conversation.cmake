tovan_benchmark(NAME conversation_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conversation_bench.cpp
  DEPS tovan_conversation tovan_json)
