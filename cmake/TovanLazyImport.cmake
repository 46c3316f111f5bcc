# Shared libraries that only some commands need, opened when the program first calls one
# of their functions (lazy_import_stubs.cmake writes the stubs, platform/lazy_import binds
# them). x86-64 only: elsewhere the libraries are linked as usual.

# tovan_lazy_import(NAME <target> LIBRARY <file> SONAME <name> [DEPENDS <targets>])
# An archive of stubs for every function LIBRARY exports; the first call opens SONAME
# (a file name the loader looks up, or a path).
function(tovan_lazy_import)
  cmake_parse_arguments(ARG "" "NAME;LIBRARY;SONAME" "DEPENDS" ${ARGN})
  set(stubs ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.S)
  add_custom_command(OUTPUT ${stubs}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=${ARG_LIBRARY} -DSONAME=${ARG_SONAME}
            -DOUTPUT=${stubs} -P ${PROJECT_SOURCE_DIR}/cmake/lazy_import_stubs.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/lazy_import_stubs.cmake ${ARG_LIBRARY} ${ARG_DEPENDS}
    COMMENT "Writing the lazy stubs of ${ARG_SONAME}" VERBATIM)
  add_library(${ARG_NAME} STATIC ${stubs})
  set_source_files_properties(${stubs} PROPERTIES LANGUAGE ASM SKIP_PRECOMPILE_HEADERS ON)
  target_link_libraries(${ARG_NAME} PUBLIC tovan_lazy_import)
endfunction()

# tovan_lazy_import_library(<imported target> <name>)
# Puts stubs in place of the shared library an imported target links: every target that
# links it then opens the library only when it first calls into it.
function(tovan_lazy_import_library imported name)
  get_target_property(type ${imported} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libraries ${imported} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(libraries ${imported} IMPORTED_LOCATION)
    if(NOT libraries)
      get_target_property(libraries ${imported} IMPORTED_LOCATION_RELEASE)
    endif()
  endif()
  set(library)
  set(rest)
  foreach(l ${libraries})
    if(NOT library AND l MATCHES "^/.*\\.so(\\.[0-9.]+)?$")
      set(library ${l})
    else()
      list(APPEND rest ${l})
    endif()
  endforeach()
  if(NOT library)
    message(FATAL_ERROR "tovan_lazy_import_library: ${imported} links no shared library")
  endif()
  get_filename_component(real ${library} REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${real} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "tovan_lazy_import_library: ${real} has no SONAME")
  endif()
  tovan_lazy_import(NAME ${name} LIBRARY ${real} SONAME ${CMAKE_MATCH_1})
  if(type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${imported} PROPERTIES INTERFACE_LINK_LIBRARIES "${name};${rest}")
  else()
    # An imported library must name a file: the stub archive itself, built before any
    # program that links it through the target named beside it.
    set(archive ${CMAKE_CURRENT_BINARY_DIR}/${CMAKE_STATIC_LIBRARY_PREFIX}${name}${CMAKE_STATIC_LIBRARY_SUFFIX})
    set_target_properties(${imported} PROPERTIES IMPORTED_LOCATION ${archive} IMPORTED_LOCATION_RELEASE ${archive}
      IMPORTED_LOCATION_DEBUG ${archive})
    set_property(TARGET ${imported} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${name})
  endif()
endfunction()

# tovan_lazy_import_needs(<shared library> <out var> [SKIP <regex>])
# Stub archives in place of every library the shared library needs (its NEEDED entries)
# whose name does not match SKIP: what links that library's archive then opens them only
# when first called. <out var> receives the stub targets.
function(tovan_lazy_import_needs library out)
  cmake_parse_arguments(ARG "" "SKIP" "" ${ARGN})
  get_filename_component(real ${library} REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${real} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  string(REGEX MATCHALL "NEEDED +[^ \n]+" needed "${headers}")
  if(NOT status EQUAL 0 OR NOT needed)
    message(FATAL_ERROR "Failed to read the libraries ${real} needs")
  endif()
  set(stubs)
  foreach(entry ${needed})
    string(REGEX REPLACE "^NEEDED +" "" soname "${entry}")
    if(ARG_SKIP AND soname MATCHES "${ARG_SKIP}")
      continue()
    endif()
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" id "${soname}")
    find_file(TOVAN_NEEDED_${id} ${soname} PATHS ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}
      /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH)
    if(NOT TOVAN_NEEDED_${id})
      message(FATAL_ERROR "${real} needs ${soname}, which is not installed")
    endif()
    get_filename_component(found ${TOVAN_NEEDED_${id}} REALPATH)
    tovan_lazy_import(NAME tovan_lazy_${id} LIBRARY ${found} SONAME ${soname})
    list(APPEND stubs tovan_lazy_${id})
  endforeach()
  set(${out} ${stubs} PARENT_SCOPE)
endfunction()
