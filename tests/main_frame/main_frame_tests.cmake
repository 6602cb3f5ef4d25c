# Window tests on the library's main frame: the shipped layouts inside the real main frame,
# with the layout engine, the factory module, the library, the key/value store and the media
# modules it loads from their build paths (tests/main_frame/main_frame_fixture.h).
include_guard(GLOBAL)
include(${CMAKE_SOURCE_DIR}/tests/layout/window_tests.cmake)

# kdrm_add_main_frame_gtest(<name> SOURCES <files...> [LIBS <targets...>] [OWN_PROCESS <filter>])
# As kdrm_add_window_gtest, with the main frame's library, the libraries, include folders and
# module paths added; the caller adds what its window needs beyond them.
function(kdrm_add_main_frame_gtest name)
  cmake_parse_arguments(ARG "" "OWN_PROCESS" "SOURCES;LIBS" ${ARGN})
  kdrm_add_window_gtest(${name}
    SOURCES ${ARG_SOURCES}
    # The main frame's objects come from the application's own library, compiled once.
    LIBS ${ARG_LIBS} kdrm_app kdrm_framework kdrm_platform kdrm_app_api uilayout_api vabfact_api
         keyvalue_api proxy_api sound_api movie_api
    OWN_PROCESS "${ARG_OWN_PROCESS}")
  target_include_directories(${name} PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/layout ${CMAKE_SOURCE_DIR}/tests/support
    ${CMAKE_SOURCE_DIR}/tests/main_frame ${CMAKE_SOURCE_DIR}/app/src)
  target_compile_definitions(${name} PRIVATE
    KDRM_UILAYOUT_PATH="$<TARGET_FILE:uilayout>"
    KDRM_VABFACT_PATH="$<TARGET_FILE:vabfact>"
    KDRM_LIBRARY_PATH="$<TARGET_FILE:kdrm>"
    KDRM_KEYVALUE_PATH="$<TARGET_FILE:keyvalue>"
    KDRM_SOUND_PATH="$<TARGET_FILE:sound>"
    KDRM_MOVIE_PATH="$<TARGET_FILE:movie>"
    KDRM_MOVIE_DECODER_PATH="$<TARGET_FILE:kdrm-movie-decoder>"
    KDRM_SAMPLE_MUSIC="${CMAKE_BINARY_DIR}/modules/sound/music"
    KDRM_SAMPLE_MOVIE="${CMAKE_BINARY_DIR}/modules/movie/flash.flv")
  add_dependencies(${name} uilayout vabfact kdrm keyvalue)
endfunction()
