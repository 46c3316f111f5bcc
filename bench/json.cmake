tovan_benchmark(NAME json_reader_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_reader_bench.cpp DEPS tovan_json)
