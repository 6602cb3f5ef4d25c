# Window tests: GoogleTest executables that drive windows of the shipped layouts through the
# layout engine's test driver in strict mode. Each writes the control names its code looked up
# to the build tree's "layout-lookups" folder; the layout check then runs those names against
# the shipped layouts of client/ui/layout.
#
# CTest order: "layout.lookups_clear" empties the folder (so no name from an older build is
# checked), then every window test case (fixture "layout_lookups"), then the check that
# requires them. Running the check alone (ctest -R) brings the window tests with it.
include_guard(GLOBAL)

function(_kdrm_layout_lookups_clear_test)
  get_property(added GLOBAL PROPERTY KDRM_LAYOUT_LOOKUPS_CLEAR_ADDED)
  if(added)
    return()
  endif()
  set_property(GLOBAL PROPERTY KDRM_LAYOUT_LOOKUPS_CLEAR_ADDED TRUE)
  add_test(NAME layout.lookups_clear
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/layout-lookups)
  set_tests_properties(layout.lookups_clear PROPERTIES FIXTURES_SETUP layout_lookups_clear)
endfunction()

# kdrm_add_window_gtest(<name> SOURCES <files...> [LIBS <targets...>] [OWN_PROCESS <filter>]
#                       [NO_UNITY])
# As kdrm_add_gtest; the test code gets KDRM_LAYOUT_LOOKUPS_DIR for ILayoutDriver::SetLookupLog.
function(kdrm_add_window_gtest name)
  cmake_parse_arguments(ARG "NO_UNITY" "OWN_PROCESS" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main kdrm_options)
  target_compile_definitions(${name} PRIVATE
    KDRM_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KDRM_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KDRM_LAYOUT_LOOKUPS_DIR="${CMAKE_BINARY_DIR}/layout-lookups")
  _kdrm_layout_lookups_clear_test()
  set(unity)
  if(ARG_NO_UNITY)
    set(unity NO_UNITY)
  endif()
  kdrm_gtest_build(${name} ${unity})
  kdrm_gtest_register(${name} OWN_PROCESS "${ARG_OWN_PROCESS}"
    PROPERTIES FIXTURES_REQUIRED layout_lookups_clear FIXTURES_SETUP layout_lookups)
  set_property(GLOBAL APPEND PROPERTY KDRM_WINDOW_TESTS ${name})
endfunction()
