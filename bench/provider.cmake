tovan_benchmark(NAME provider_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/provider_bench.cpp
  DEPS tovan_provider tovan_wire_formats)
tovan_benchmark(NAME chat_stream_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_stream_bench.cpp
  DEPS tovan_provider tovan_wire_formats)
