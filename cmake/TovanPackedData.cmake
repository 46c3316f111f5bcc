# Data carried in the program packed with zstd, unpacked when first needed: most of it is
# never read by a short command, and the program's file stays small.
find_program(TOVAN_ZSTD zstd)
if(NOT TOVAN_ZSTD)
  message(FATAL_ERROR "Packing the program's data needs zstd: run scripts/setup.sh")
endif()

# tovan_packed_data(<out var> SYMBOL <name> INPUT <file> [DEPENDS <targets>])
# Packs INPUT and writes an assembly source that places the packed bytes between the
# hidden symbols <name> and <name>_end; <out var> receives the source to add to a library.
function(tovan_packed_data out)
  cmake_parse_arguments(ARG "" "SYMBOL;INPUT" "DEPENDS" ${ARGN})
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}.zst)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${TOVAN_ZSTD} -q -f -19 ${ARG_INPUT} -o ${packed}
    DEPENDS ${ARG_INPUT} ${ARG_DEPENDS} COMMENT "Packing ${ARG_SYMBOL}" VERBATIM)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}.S)
  set(symbol ${ARG_SYMBOL})
  file(CONFIGURE OUTPUT ${source} CONTENT [=[
	.section .rodata.@symbol@,"a",@progbits
	.globl @symbol@
	.hidden @symbol@
	.globl @symbol@_end
	.hidden @symbol@_end
	.p2align 4
	.type @symbol@, %object
@symbol@:
	.incbin "@packed@"
@symbol@_end:
	.size @symbol@, @symbol@_end - @symbol@
	.section .note.GNU-stack,"",@progbits
]=] @ONLY)
  set_source_files_properties(${source} PROPERTIES LANGUAGE ASM OBJECT_DEPENDS ${packed} SKIP_PRECOMPILE_HEADERS ON)
  set(${out} ${source} PARENT_SCOPE)
endfunction()
