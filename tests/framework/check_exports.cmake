# Checks from the outside that a built module exports exactly the expected dynamic symbols:
#   cmake -DLIBRARY=<file> -DVERSION_NODE=<node> -DEXPECTED=<name;name;...> -P check_exports.cmake
# Every expected name must be defined with the default version VERSION_NODE, the version node
# itself must be there, and nothing else may be.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND found "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT found)

set(expected "${VERSION_NODE}")
foreach(name IN LISTS EXPECTED)
  list(APPEND expected "${name}@@${VERSION_NODE}")
endforeach()
list(SORT expected)

if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " f "${found}")
  string(REPLACE ";" "\n  " e "${expected}")
  message(FATAL_ERROR "exports of ${LIBRARY} differ\nfound:\n  ${f}\nexpected:\n  ${e}")
endif()
list(LENGTH found n)
message(STATUS "${LIBRARY}: exactly the ${n} expected dynamic symbols")
