# Data carried in the program packed with zstd, unpacked when first needed: most of it is
# never read by a short command, and the program's file stays small.
find_program(TOVAN_ZSTD zstd)
if(NOT TOVAN_ZSTD)
  message(FATAL_ERROR "Packing the program's data needs zstd: run scripts/setup.sh")
endif()

# tovan_packed_data(<out var> SYMBOL <name> INPUT <file> [BLOCK_SIZE <bytes>] [DEPENDS <targets>])
# Packs INPUT and writes an assembly source that places the packed bytes between the
# hidden symbols <name> and <name>_end; <out var> receives the source to add to a library.
# With BLOCK_SIZE, every BLOCK_SIZE bytes of INPUT are a zstd frame of their own, so that
# a reader unpacks only the blocks it reads.
function(tovan_packed_data out)
  cmake_parse_arguments(ARG "" "SYMBOL;INPUT;BLOCK_SIZE" "DEPENDS" ${ARGN})
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}.zst)
  if(ARG_BLOCK_SIZE)
    set(pack sh ${PROJECT_SOURCE_DIR}/cmake/pack_blocks.sh ${TOVAN_ZSTD} ${ARG_INPUT} ${packed} ${ARG_BLOCK_SIZE})
    set(packer ${PROJECT_SOURCE_DIR}/cmake/pack_blocks.sh)
  else()
    set(pack ${TOVAN_ZSTD} -q -f -19 ${ARG_INPUT} -o ${packed})
    set(packer)
  endif()
  add_custom_command(OUTPUT ${packed}
    COMMAND ${pack}
    DEPENDS ${ARG_INPUT} ${ARG_DEPENDS} ${packer} COMMENT "Packing ${ARG_SYMBOL}" VERBATIM)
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
