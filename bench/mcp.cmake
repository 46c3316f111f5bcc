tovan_benchmark(NAME mcp_tool_call_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcp_tool_call_bench.cpp
  DEPS tovan_mcp_client tovan_mcp tovan_subprocess tovan_os tovan_async)
target_compile_definitions(mcp_tool_call_bench PRIVATE TOVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The in-process test server the client's tests share.
target_include_directories(mcp_tool_call_bench PRIVATE ${PROJECT_SOURCE_DIR}/protocols/mcp_client/tests)
