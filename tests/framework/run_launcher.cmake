# Runs the launcher host on a fresh client directory holding only the built library, which
# has no framework ini to name its factory module, and checks what it prints:
#   cmake -DLAUNCHER=<program> -DLIBRARY=<libkdrm.so> -DWORK=<scratch folder> -P run_launcher.cmake
# The host loads and asks the library, then stops with one line naming the missing
# "Vabel.ini" (not the loader's failure once per component asked for) and the status of a
# client that cannot be configured, 78.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/client")
file(COPY "${LIBRARY}" DESTINATION "${WORK}/client")
execute_process(COMMAND "${LAUNCHER}" "${WORK}/client"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "launcher output:\n${out}${err}")
if(NOT rc EQUAL 78)
  message(FATAL_ERROR "the launcher exited with ${rc}, not 78")
endif()
foreach(expected
    "GetComponentIDs: [0-9]+ registered"
    "VabelDllCanUnloadNow: 1"
    "libkdrm.so unloaded")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "missing from the launcher's output: ${expected}")
  endif()
endforeach()
# The ini is named by the path as typed, not by the platform's drive letter.
if(NOT err STREQUAL "kdrm-launcher: the client directory has no framework ini \"Vabel.ini\" (${WORK}/client/Vabel.ini), which names the factory module\n")
  message(FATAL_ERROR "not one line naming Vabel.ini on the error output:\n${err}")
endif()
foreach(unexpected "Found leak" "Load VabFact.dll Fail" "application: run")
  string(FIND "${out}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the launcher printed \"${unexpected}\"")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
