# Copies the files of the sample client folder SRC into DST, but not its build description.
# Run as a script (cmake -DSRC=... -DDST=... -P copy_client_files.cmake) or include()d with
# SRC and DST set.
file(MAKE_DIRECTORY "${DST}")
file(GLOB entries LIST_DIRECTORIES true "${SRC}/*")
foreach(entry IN LISTS entries)
  get_filename_component(name "${entry}" NAME)
  if(NOT name STREQUAL "CMakeLists.txt")
    file(COPY "${entry}" DESTINATION "${DST}")
  endif()
endforeach()
