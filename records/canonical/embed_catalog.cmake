# Writes a JSON data file into a C++ source as one raw string literal returned by FUNCTION.
# cmake -DINPUT=<json> -DOUTPUT=<cpp> -DFUNCTION=<qualified name> -DHEADER=<include> -P embed_catalog.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")tovan_catalog\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "catalog text holds the literal's closing delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include \"${HEADER}\"\n\nstd::string_view ${FUNCTION}() {\n  static constexpr char kText[] = R\"tovan_catalog(${text})tovan_catalog\";\n  return {kText, sizeof(kText) - 1};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
