tovan_benchmark(NAME tokenizer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tokenizer_bench.cpp
  DEPS tovan_tokenizer tovan_os)
target_compile_definitions(tokenizer_bench PRIVATE
  TOVAN_NODE="${TOVAN_NODE}"
  TOVAN_JS_TIKTOKEN_DIR="${TOVAN_JS_TIKTOKEN_DIR}"
  TOKENIZER_NPM_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tokenizer_npm_bench.mjs")
