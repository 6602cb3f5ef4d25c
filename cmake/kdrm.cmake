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

if(KDRM_SANITIZE)
  set(KDRM_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${KDRM_SAN_FLAGS})
  add_link_options(${KDRM_SAN_FLAGS})
  # The sanitizer tree is the tree CI tests: a debug build there still runs the optimiser,
  # whose analyses give warnings (-Wmaybe-uninitialized, -Wstringop-*, -Warray-bounds) and
  # expose faults (reads of unset values, calls through a wrong slot) that -O0 hides.
  add_compile_options($<$<CONFIG:Debug>:-O1>)
endif()

# kdrm_add_gtest(<name> SOURCES <files...> [LIBS <targets...>])
# One executable per area; each case is its own CTest test so that ctest -j spreads them.
function(kdrm_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main kdrm_options)
  # The trees are compiled in: test discovery splits a list-valued ENVIRONMENT property.
  target_compile_definitions(${name} PRIVATE
    KDRM_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KDRM_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kdrm_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
function(kdrm_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark kdrm_options)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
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
