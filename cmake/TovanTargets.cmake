# Shared compile settings and the helpers every folder uses to declare its library and tests.

# Thin archives: a library's archive names its object files instead of holding a second
# copy of them, which keeps a build folder (and CI's disk) about a third smaller.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qc --thin <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> q --thin <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

add_library(tovan_options INTERFACE)
target_compile_features(tovan_options INTERFACE cxx_std_23)
target_compile_options(tovan_options INTERFACE
  -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized -fconcepts-diagnostics-depth=2>
  # Clang reports the C++ library's own deprecated calls (std::stable_sort's buffer) at
  # each use, and the generated tables' long literals, which GCC takes silently. With the
  # first silenced, a deprecated call of ours goes unreported too.
  $<$<CXX_COMPILER_ID:Clang>:-Wno-deprecated-declarations -Wno-overlength-strings>
  $<$<BOOL:${TOVAN_WERROR}>:-Werror>)
target_compile_definitions(tovan_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE
  TOVAN_VERSION="${PROJECT_VERSION}")
if(TOVAN_SANITIZE OR TOVAN_FUZZ)
  # The null and alignment checks sit on every memory access: their per-site records made
  # up a third of a sanitized tree, and of the data each program relocates as it starts.
  # AddressSanitizer already stops at a null access, and x86-64 has no alignment faults.
  target_compile_options(tovan_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize=null,alignment -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tovan_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOVAN_SHARED_LIBS)
  # Each test program then holds only its own tests, not another copy of every library it
  # reaches: a sanitized tree of static programs outgrew CI's disk. Every file is compiled
  # position-independent so that one precompiled header fits libraries and programs alike.
  target_compile_options(tovan_options INTERFACE -fPIC)
endif()
if(TOVAN_FUZZ)
  # Coverage for the fuzz targets to steer by, in everything but the test programs, which
  # never read it: one sanitized tree then serves the tests and the fuzz targets alike.
  target_compile_options(tovan_options INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:TOVAN_NO_COVERAGE>>>:-fsanitize=fuzzer-no-link>)
endif()

# An optimised program built from archives starts faster and touches fewer pages when it
# is not position-independent: its pointer tables need no relocating at start, so they
# stay shared file pages. The C++ runtime stays shared: fmt (no archive) brings it anyway,
# and two copies of it in one process would split its state.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT TOVAN_SANITIZE AND NOT TOVAN_FUZZ
   AND NOT TOVAN_SHARED_LIBS)
  set(tovan_lean_default ON)
else()
  set(tovan_lean_default OFF)
endif()
# Only the program itself links this way.
option(TOVAN_LEAN_PROGRAM "Link an optimised program for a short start and a small footprint" ${tovan_lean_default})
add_library(tovan_program_link INTERFACE)
if(TOVAN_LEAN_PROGRAM)
  target_link_options(tovan_program_link INTERFACE -no-pie -Wl,-O1 -Wl,--as-needed -Wl,--gc-sections
    -Wl,--hash-style=gnu)
  # One section per function and object, so that the linker can drop what nothing calls
  # and pack the code a turn runs onto few pages (the start-up order below).
  target_compile_options(tovan_options INTERFACE -ffunction-sections -fdata-sections)
endif()

# The lean program allocates with jemalloc (Debian's libjemalloc-dev; its settings are in
# cli/src/heap_settings.cpp). After a server's busy spell glibc's heap kept resident about
# twice the memory jemalloc keeps (the pages that the few blocks outliving it lie on), and
# a turn spent a third of its processor time in glibc's allocator, half that in jemalloc.
# Off, the program runs on glibc's heap.
option(TOVAN_JEMALLOC "Link the lean program with jemalloc" ${TOVAN_LEAN_PROGRAM})
if(TOVAN_JEMALLOC)
  find_library(TOVAN_JEMALLOC_LIBRARY NAMES jemalloc)
  if(NOT TOVAN_JEMALLOC_LIBRARY)
    message(FATAL_ERROR "jemalloc is missing: install libjemalloc-dev (scripts/setup.sh does) or configure with "
      "-DTOVAN_JEMALLOC=OFF for glibc's allocator")
  endif()
endif()

# The functions one `run` turn executes, listed by scripts/symbol_order.sh, are placed
# first and together: the kernel maps a program's code in blocks around each page it
# touches, so scattered start-up code brought most of the program into memory. A stale
# list only places less code well; names it no longer finds are ignored.
set(tovan_symbol_order ${PROJECT_SOURCE_DIR}/cmake/turn_symbol_order.txt)
option(TOVAN_SYMBOL_ORDER "Link the lean program with lld in the order of cmake/turn_symbol_order.txt" ON)
find_program(TOVAN_LLD ld.lld)
set(tovan_use_symbol_order OFF)
if(TOVAN_SYMBOL_ORDER AND TOVAN_LEAN_PROGRAM AND TOVAN_LLD AND EXISTS ${tovan_symbol_order})
  set(tovan_use_symbol_order ON)
  # Identical functions (template instances over types of one layout, mostly) are kept
  # once. Every function, not only those whose address nothing takes: nothing here tells
  # functions apart by address (the parser's std::any values are checked by type name
  # before a cast), and lld keeps data with a taken address unique.
  target_link_options(tovan_program_link INTERFACE -fuse-ld=lld
    -Wl,--symbol-ordering-file=${tovan_symbol_order} -Wl,--no-warn-symbol-ordering -Wl,--icf=all)
elseif(TOVAN_SYMBOL_ORDER AND TOVAN_LEAN_PROGRAM)
  message(STATUS "The program is linked without its start-up order (needs ld.lld and ${tovan_symbol_order})")
endif()

# Libraries that no benchmark times and whose work is not a turn's own loops: seldom-run
# commands, the built-in servers, the HTTP and WebSocket transport of `serve`, and the
# providers other than the one the benchmarks talk to, whose time goes to the network
# (their stream readers live in records).
# The lean program compiles them for size, which about halves what the compiler makes of
# them; clang's -Oz took 1.4 MiB more off the stripped program than its -Os.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TOVAN_SIZE_FLAG -Oz)
else()
  set(TOVAN_SIZE_FLAG -Os)
endif()
set(TOVAN_COLD_LIBRARIES
  tovan_anthropic tovan_azure_auth tovan_azure_foundry tovan_cli_agents tovan_databricks tovan_databricks_auth
  tovan_databricks_v2 tovan_gcpauth tovan_gcpvertexai tovan_gemini_oauth tovan_google tovan_hosted
  tovan_oauth_callback tovan_ollama tovan_openrouter tovan_openrouter_format tovan_snowflake
  tovan_acp_agent tovan_chatgpt_codex tovan_oauth tovan_mcp_oauth
  tovan_gateway tovan_recipe tovan_plugins tovan_sources tovan_scheduler tovan_doctor tovan_dictation
  tovan_review_checks tovan_apps tovan_summarize tovan_summon tovan_schedule_tool tovan_markdown_export
  tovan_extension_malware_check tovan_session_naming_task tovan_configure
  tovan_acp_http tovan_autovisualiser tovan_mcp_memory tovan_mcp_tutorial)

# Libraries opened at their first call instead of at start (cmake/TovanLazyImport.cmake).
if(TOVAN_LEAN_PROGRAM AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(tovan_lazy_default ON)
else()
  set(tovan_lazy_default OFF)
endif()
option(TOVAN_LAZY_IMPORTS "Open OpenSSL, libzip and what libcurl needs only when first called" ${tovan_lazy_default})
include(TovanLazyImport)
# The stubs and the packed grammars (platform/grammars) are assembly.
enable_language(ASM)

# CI's trees compile each library's and test program's sources a batch at a time: the
# headers and the template code the files of one target share are then compiled once per
# batch instead of once per file. The development tree keeps one file per unit, so that each still stands alone.
option(TOVAN_UNITY_BUILD "Compile each library's and test program's sources in batches" OFF)
set(TOVAN_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build (0: the whole target)")
include(TovanUnityApart)

# tovan_unity_batches(<target> <sources...>): under TOVAN_UNITY_BUILD, the target's sources
# are compiled in batches, but for those listed in TOVAN_UNITY_APART. Generated sources embed
# data under the same few names, so they stay apart as well.
function(tovan_unity_batches target)
  if(NOT TOVAN_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVAN_UNITY_BATCH_SIZE})
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${abs} NORMALIZE generated)
    if(generated OR rel IN_LIST TOVAN_UNITY_APART)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# tovan_library(NAME <target> [STATIC] [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A library whose public headers live in include/ beside its sources. STATIC keeps it an
# archive when the others are shared: test helpers that carry GoogleTest, whose state must
# stay one copy inside the test program.
function(tovan_library)
  cmake_parse_arguments(ARG "STATIC" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(type STATIC)
  if(TOVAN_SHARED_LIBS AND NOT ARG_STATIC)
    set(type SHARED)
  endif()
  if(ARG_SOURCES)
    add_library(${ARG_NAME} ${type} ${ARG_SOURCES})
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${ARG_NAME} PUBLIC tovan_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(type STREQUAL "SHARED")
      # A library's calls to its own functions are bound when it is linked, not by the
      # loader's symbol search at every start, which took most of a sanitized program's
      # start-up. Data stays shared across the libraries (an inline function's static, a
      # template's static member, typeinfo), so each is still one copy.
      target_link_options(${ARG_NAME} PRIVATE -Wl,-Bsymbolic-functions)
      # One folder for them all keeps a program's run path one entry long: with one entry
      # per library, the loader tried some sixty folders for each library it opened.
      set_target_properties(${ARG_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
    endif()
    set(pch tovan_pch)
    if(TOVAN_LEAN_PROGRAM AND ARG_NAME IN_LIST TOVAN_COLD_LIBRARIES)
      target_compile_options(${ARG_NAME} PRIVATE ${TOVAN_SIZE_FLAG})
      set(pch tovan_pch_size)
    endif()
    if(TOVAN_USE_PCH)
      target_precompile_headers(${ARG_NAME} REUSE_FROM ${pch})
    endif()
    tovan_unity_batches(${ARG_NAME} ${ARG_SOURCES})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${ARG_NAME} INTERFACE tovan_options ${ARG_DEPS})
  endif()
endfunction()

# tovan_tests(NAME <executable> SOURCES ... DEPS ... [RESOURCE_LOCK <name>])
# One test executable per library; each GoogleTest case becomes a CTest test.
# RESOURCE_LOCK keeps its cases from running at the same time as each other (a fixed
# port, say), while other tests still run beside them.
function(tovan_tests)
  if(NOT TOVAN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  set_target_properties(${ARG_NAME} PROPERTIES TOVAN_NO_COVERAGE ON)
  target_link_libraries(${ARG_NAME} PRIVATE tovan_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_link_libraries(${ARG_NAME} PRIVATE tovan_test_pch)
  target_precompile_headers(${ARG_NAME} REUSE_FROM tovan_test_pch)
  tovan_unity_batches(${ARG_NAME} ${ARG_SOURCES})
  set_target_properties(${ARG_NAME} PROPERTIES TOVAN_RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  # Its cases are declared once the folder is read, when it is known whether the program
  # runs the built `tovan` (add_dependencies after this call).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tovan_discover_tests [[${ARG_NAME}]])")
endfunction()

# A case that runs the built program takes seconds where most take milliseconds. CTest
# starts the costliest first, so that on a machine of few cores they do not all queue up
# behind the quick ones and leave a long tail; without this, a fresh tree (no timings kept
# from an earlier run) would start them last, as their folders come last.
set(TOVAN_PROGRAM_TEST_COST 10)
# Every test that starts the built program carries the label "program": scripts/test runs
# those again against the optimised program (TOVAN_PROGRAM_UNDER_TEST).
set(TOVAN_PROGRAM_TEST_PROPERTIES COST ${TOVAN_PROGRAM_TEST_COST} LABELS program)
function(tovan_discover_tests name)
  set(props ENVIRONMENT "TOVAN_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  get_target_property(lock ${name} TOVAN_RESOURCE_LOCK)
  if(lock)
    list(APPEND props RESOURCE_LOCK ${lock})
  endif()
  get_target_property(deps ${name} MANUALLY_ADDED_DEPENDENCIES)
  if(deps AND "tovan" IN_LIST deps)
    list(APPEND props ${TOVAN_PROGRAM_TEST_PROPERTIES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# tovan_fuzzer(NAME <fuzz_x> SOURCES ... DEPS ...)
function(tovan_fuzzer)
  if(NOT TOVAN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE tovan_options ${ARG_DEPS})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${ARG_NAME})
endfunction()
if(TOVAN_FUZZ)
  add_custom_target(fuzzers)
endif()

# tovan_subdirectories(a b c): adds each listed folder that has a CMakeLists.txt, in order.
macro(tovan_subdirectories)
  foreach(sub ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endmacro()
