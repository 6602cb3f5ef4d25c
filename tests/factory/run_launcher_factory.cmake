# Runs the launcher host on a fresh copy of the sample client directory holding the built
# library and factory module under the file names its framework ini uses, and checks that
# the launcher creates a component of the library through the factory, gives it back, and
# that the library then tells the factory it is idle:
#   cmake -DLAUNCHER=<program> -DLIBRARY=<libkdrm.so> -DFACTORY=<VabFact.dll>
#         -DCLIENT_SOURCE=<client folder> -DWORK=<scratch folder> -P run_launcher_factory.cmake
file(REMOVE_RECURSE "${WORK}")
set(SRC "${CLIENT_SOURCE}")
set(DST "${WORK}/client")
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/copy_client_files.cmake)
file(COPY "${LIBRARY}" DESTINATION "${WORK}/client")
file(COPY_FILE "${FACTORY}" "${WORK}/client/VabFact.dll")

execute_process(COMMAND "${LAUNCHER}" "${WORK}/client"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "launcher output:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the launcher exited with ${rc}")
endif()
# In this order.
set(rest "${out}")
foreach(expected
    "framework ini: [^\n]*/client/Vabel\\.ini\n"
    "factory module path: [^\n]*/client/VabFact\\.dll\n"
    "factory: component 0x00000169 of [^\n]*/client/VabFact\\.dll\n"
    "factory CreateComponent\\(0x000000b7\\): a component of libkdrm\\.so\n"
    "given back: ReleaseComponent 0, then Release\\(0\\)\n"
    "  factory saw: loaded [A-Z]:[^\n]*\\\\client\\\\libkdrm\\.so\n"
    "  factory saw: CreateComponent\\(0x000000b7\\) served by configured, a component of libkdrm\\.so\n"
    "  factory saw: ReleaseComponent\\(0x000000b7\\): left to the caller\n"
    "  factory saw: factory component handed out\n"
    "  factory saw: CreateComponent\\(0x00000169\\) served by the factory, a component of VabFact\\.dll\n"
    "  factory saw: OnModuleIdle\\(libkdrm\\.so\\)\n"
    "FreeUnusedModules: 1\n"
    "libkdrm\\.so unloaded\n"
    "VabFact\\.dll unloaded\n")
  string(REGEX MATCH "${expected}" found "${rest}")
  if(NOT found)
    message(FATAL_ERROR "missing from the launcher's output, or out of order: ${expected}")
  endif()
  string(FIND "${rest}" "${found}" at)
  string(LENGTH "${found}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
# The factory part comes before the application's run, whose modules of the sample client do
# not all exist yet: the factory then says so for them.
string(FIND "${out}" "\nregistry path: " app_at)
if(app_at EQUAL -1)
  message(FATAL_ERROR "the launcher did not go on to the application")
endif()
string(SUBSTRING "${out}" 0 ${app_at} factory_part)
foreach(unexpected "Vabel_Error" "VabFact\\[Error\\]")
  if(factory_part MATCHES "${unexpected}")
    message(FATAL_ERROR "unexpected in the launcher's output: ${unexpected}")
  endif()
endforeach()
if(out MATCHES "Found leak")
  message(FATAL_ERROR "unexpected in the launcher's output: Found leak")
endif()
file(REMOVE_RECURSE "${WORK}")
