tovan_benchmark(NAME catalog_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalog_bench.cpp
  DEPS tovan_canonical nlohmann_json::nlohmann_json)
