# Writes a script file into a C++ source as a byte array returned by FUNCTION.
# cmake -DINPUT=<file> -DOUTPUT=<cpp> -DFUNCTION=<qualified name> -P embed_script.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(REGEX REPLACE "::[^:]*$" "" ns "${FUNCTION}")
string(REGEX REPLACE "^.*::" "" name "${FUNCTION}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace ${ns} {\nnamespace { constexpr unsigned char kBytes[] = {\n${bytes}0x00};\n}\n\nstd::string_view ${name}() {\n  return {reinterpret_cast<const char*>(kBytes), sizeof(kBytes) - 1};\n}\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
