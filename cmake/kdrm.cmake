# Shared build settings for every target of ours.

add_library(kdrm_options INTERFACE)
target_compile_options(kdrm_options INTERFACE -Wall -Wextra)
# g++ 12 at -O2 and above reports overlapping copies inside std::string's own concatenation
# (GCC bug 105651, fixed in g++ 13), in any file that joins strings with +. It is not about
# our code, so the optimised builds of g++ 12 leave that one warning out; the sanitizer tree
# (-O1) keeps it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kdrm_options INTERFACE
    $<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:-Wno-restrict>)
endif()
if(KDRM_WERROR)
  target_compile_options(kdrm_options INTERFACE -Werror)
endif()
# g++ takes a source compiled in a unity batch for a header, and a class there with a member of
# a type from the source's anonymous namespace for a linkage fault (-Wsubobject-linkage).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kdrm_options INTERFACE -Wno-subobject-linkage)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Sources quiet g++-only warnings by name (#pragma GCC diagnostic ignored "-Wmaybe-uninitialized").
  target_compile_options(kdrm_options INTERFACE -Wno-unknown-warning-option)
endif()

# lld links the tree's hundred or so programs in a fraction of the default linker's time
# (scripts/setup installs it). The modules and libraries keep the default linker: their exports
# are checked as it writes them (the version node's own symbol, which lld leaves out).
find_program(KDRM_LLD ld.lld)
if(KDRM_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fuse-ld=lld>)
endif()

if(KDRM_SANITIZE)
  set(KDRM_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${KDRM_SAN_FLAGS})
  add_link_options(${KDRM_SAN_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The runtime as a shared library, as g++ links it: modules link with --no-undefined and
    # every module of a process shares the one runtime.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE KDRM_SAN_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libasan -Wl,-rpath,${KDRM_SAN_RUNTIME_DIR})
  endif()
  # The sanitizer tree is the tree CI tests: a debug build there still runs the optimiser,
  # whose analyses give warnings (g++: -Wmaybe-uninitialized, -Wstringop-*, -Warray-bounds)
  # and expose faults (reads of unset values, calls through a wrong slot) that -O0 hides.
  add_compile_options($<$<CONFIG:Debug>:-O1>)
endif()

# KDRM_FUZZ (top CMakeLists.txt): the fuzz targets build in this tree, from the same objects
# the tests run, instrumented for libFuzzer's coverage.
set(KDRM_FUZZ_COVERAGE_FLAGS "")
if(KDRM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT KDRM_SANITIZE)
    message(FATAL_ERROR "KDRM_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang) and KDRM_SANITIZE")
  endif()
  set(KDRM_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
endif()

# kdrm_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [OWN_PROCESS <filter>] [NO_UNITY])
# One executable per area; each case is its own CTest test, run as kdrm_gtest_register says.
# OWN_PROCESS names the cases (a GoogleTest filter, "Suite.*:Other.Case") that change
# process-wide state and so keep a process of their own. NO_UNITY builds each source alone,
# for sources whose file-local names clash.
function(kdrm_add_gtest name)
  cmake_parse_arguments(ARG "NO_UNITY" "OWN_PROCESS" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main kdrm_options)
  # The trees are compiled in: test discovery splits a list-valued ENVIRONMENT property.
  target_compile_definitions(${name} PRIVATE
    KDRM_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KDRM_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(unity)
  if(ARG_NO_UNITY)
    set(unity NO_UNITY)
  endif()
  kdrm_gtest_build(${name} ${unity})
  kdrm_gtest_register(${name} OWN_PROCESS "${ARG_OWN_PROCESS}")
endfunction()

# kdrm_gtest_build(<target> [NO_UNITY])
# Makes a test executable cheap to build: its test sources (those under tests/) compile at -O0
# in batches (unity build) with GoogleTest and GoogleMock precompiled. Sources of the code under
# test that a test target compiles itself keep the tree's optimisation and build alone.
function(kdrm_gtest_build name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "" ${ARGN})
  if(KDRM_SANITIZE)
    target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
  get_target_property(sources ${name} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT path MATCHES "^${CMAKE_SOURCE_DIR}/tests/")
      set_source_files_properties(${source} PROPERTIES
        SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
      if(KDRM_SANITIZE)
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS $<$<CONFIG:Debug>:-O1>)
      endif()
    endif()
  endforeach()
  if(NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  _kdrm_gtest_pch()
  target_precompile_headers(${name} REUSE_FROM kdrm_gtest_pch)
  target_link_libraries(${name} PRIVATE kdrm_case_isolation)
endfunction()

# One precompiled GoogleTest and GoogleMock for every test target (built with their flags), and
# the case isolation every test target links.
function(_kdrm_gtest_pch)
  if(TARGET kdrm_gtest_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/kdrm_gtest_pch.cc)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Builds the test targets' precompiled headers.\nint main() { return 0; }\n")
  endif()
  # An executable, as they are: the header is only used when built with the same flags.
  add_executable(kdrm_gtest_pch ${source})
  target_link_libraries(kdrm_gtest_pch PRIVATE GTest::gmock GTest::gtest kdrm_options)
  target_compile_definitions(kdrm_gtest_pch PRIVATE
    KDRM_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KDRM_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(KDRM_SANITIZE)
    target_compile_options(kdrm_gtest_pch PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
  # With the standard headers most tests include beside GoogleTest's own.
  target_precompile_headers(kdrm_gtest_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>
    <atomic> <chrono> <filesystem> <fstream> <mutex> <thread>)

  # Puts back the process state a case changed, for the cases after it in the same process.
  add_library(kdrm_case_isolation OBJECT ${CMAKE_SOURCE_DIR}/tests/support/case_isolation.cc)
  target_link_libraries(kdrm_case_isolation PRIVATE GTest::gtest kdrm_options)
endfunction()

# kdrm_gtest_register(<target> [TEST_FILTER <filter>] [OWN_PROCESS <filter>]
#                     [PROPERTIES <name> <value>...])
# Each case (of those TEST_FILTER selects) is a CTest test of its own name, but the cases run
# in few processes: the executable runs whole, in shards of about KDRM_GTEST_PER_SHARD cases
# (CTest tests "<target>.shared_run.<n>"), and each case's test then passes from that run's
# result. A case that failed, crashed or was not vouched for by a clean run (a sanitizer abort,
# a leak found at exit) reruns alone in its own process, so it fails with its own output and
# sanitizer report; one that fails only in company fails too (cmake/gtest-batch.sh). Cases
# matching OWN_PROCESS always run alone. The case list is read after each link.
set(KDRM_GTEST_PER_SHARD 40 CACHE STRING "Test cases per shared process of a test executable")
function(kdrm_gtest_register name)
  cmake_parse_arguments(ARG "" "TEST_FILTER;OWN_PROCESS" "PROPERTIES" ${ARGN})
  get_property(count TARGET ${name} PROPERTY KDRM_GTEST_REGISTRATIONS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR next "${count} + 1")
  set_property(TARGET ${name} PROPERTY KDRM_GTEST_REGISTRATIONS ${next})
  set(key ${name})
  if(count GREATER 0)
    set(key ${name}.${count})
  endif()
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}.cases)
  if(count EQUAL 0)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/gtest-batch.sh list $<TARGET_FILE:${name}> ${list}
      VERBATIM)
  endif()
  set(filter "${ARG_TEST_FILTER}")
  if(filter STREQUAL "")
    set(filter "*")
  endif()
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${key}.ctest.cmake)
  file(GENERATE OUTPUT ${include} CONTENT "\
set(_kdrm_exe [==[$<TARGET_FILE:${name}>]==])
set(_kdrm_list [==[${list}]==])
set(_kdrm_key [==[${key}]==])
set(_kdrm_dir [==[${CMAKE_CURRENT_BINARY_DIR}/${key}.runs]==])
set(_kdrm_filter [==[${filter}]==])
set(_kdrm_alone [==[${ARG_OWN_PROCESS}]==])
set(_kdrm_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(_kdrm_properties [==[${ARG_PROPERTIES}]==])
set(_kdrm_script [==[${CMAKE_SOURCE_DIR}/cmake/gtest-batch.sh]==])
set(_kdrm_per_shard ${KDRM_GTEST_PER_SHARD})
set(_kdrm_label [==[${name}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/kdrm_gtest_ctest.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# kdrm_test_uses_launcher(<target>)
# A test target that runs kdrm-launcher on a copy of the assembled sample client (see
# tests/support/launcher_run.h): it builds after both and gets their paths compiled in.
function(kdrm_test_uses_launcher name)
  if(NOT TARGET kdrm-launcher OR NOT TARGET client)
    message(FATAL_ERROR "${name} runs kdrm-launcher on the sample client: both targets are needed")
  endif()
  add_dependencies(${name} client kdrm-launcher)
  target_compile_definitions(${name} PRIVATE
    KDRM_CLIENT_DIR="${KDRM_CLIENT_DIR}" KDRM_LAUNCHER_PATH="$<TARGET_FILE:kdrm-launcher>")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endfunction()

# kdrm_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
function(kdrm_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark kdrm_options)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
endfunction()

# kdrm_build_alone(<sources...>): sources of this folder that stay out of their target's unity
# batches (KDRM_UNITY_BUILD), because a file-local name of theirs (an anonymous namespace's
# constant, type or function) is also one of another source of the same target: in one batch
# the two would clash, or a call could quietly reach the other file's function.
function(kdrm_build_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(kdrm_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# kdrm_drop_gnu_only_options(): clang has no -fno-gnu-unique (and makes no GNU-unique symbols,
# so the option has nothing to do there); drops it from every target of the tree.
function(kdrm_drop_gnu_only_options)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      foreach(property COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS)
        get_target_property(options ${target} ${property})
        if(options AND "-fno-gnu-unique" IN_LIST options)
          list(REMOVE_ITEM options -fno-gnu-unique)
          set_target_properties(${target} PROPERTIES ${property} "${options}")
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()

# kdrm_embed_object(<owner> <object> <bytes source> <definition>)
# Carries the shared library <object> inside <owner> as bytes, loaded from memory when first
# needed (plat::LoadLibraryFromMemory): what it links (JsonCpp, say) is then loaded by no
# start that does not use it. <bytes source>, added to <owner>, includes the object's file
# (its path is the compile definition <definition>, also set in the caller's scope) and is
# rebuilt whenever the object changes. The object lands beside the bytes source's folder in
# the build tree.
function(kdrm_embed_object owner object bytes_source definition)
  get_filename_component(folder ${bytes_source} DIRECTORY)
  set(path ${CMAKE_CURRENT_BINARY_DIR}/${folder}/lib${object}.so)
  target_compile_options(${object} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_options(${object} PRIVATE -Wl,--no-undefined)
  set_target_properties(${object} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${folder})
  add_dependencies(${owner} ${object})
  target_sources(${owner} PRIVATE ${bytes_source})
  set_source_files_properties(${bytes_source} PROPERTIES
    OBJECT_DEPENDS ${path}
    COMPILE_DEFINITIONS ${definition}="${path}")
  set(${definition} ${path} PARENT_SCOPE)
endfunction()
