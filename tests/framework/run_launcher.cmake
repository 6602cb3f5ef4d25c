# Runs the launcher host on a fresh client directory holding only the built library, and
# checks what it prints:
#   cmake -DLAUNCHER=<program> -DLIBRARY=<libkdrm.so> -DWORK=<scratch folder> -P run_launcher.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/client")
file(COPY "${LIBRARY}" DESTINATION "${WORK}/client")
execute_process(COMMAND "${LAUNCHER}" "${WORK}/client"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "launcher output:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the launcher exited with ${rc}")
endif()
foreach(expected
    "GetComponentIDs: [0-9]+ registered"
    "VabelDllCanUnloadNow: 1"
    "CreateComponent\\(0x02000006, 0\\): null"
    "debug: Vabel\\[Error\\]: Can't find the factory method of Component\\\\n"
    "debug: Vabel\\[Error\\]: ComponentID=33554438 CreatorID=0"
    "libkdrm.so unloaded")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "missing from the launcher's output: ${expected}")
  endif()
endforeach()
if(out MATCHES "Found leak")
  message(FATAL_ERROR "the library reported a leak")
endif()
file(REMOVE_RECURSE "${WORK}")
