# Runs the launcher host twice on a fresh copy of the sample client directory holding the
# built library and factory module, and checks that it reads the configuration through the
# store and shows exactly the log lines each run wrote to the client's log folder:
#   cmake -DLAUNCHER=<program> -DLIBRARY=<libkdrm.so> -DFACTORY=<VabFact.dll>
#         -DCLIENT_SOURCE=<client folder> -DWORK=<scratch folder> -P run_launcher_log.cmake
file(REMOVE_RECURSE "${WORK}")
set(SRC "${CLIENT_SOURCE}")
set(DST "${WORK}/client")
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/copy_client_files.cmake)
file(COPY "${LIBRARY}" DESTINATION "${WORK}/client")
file(COPY_FILE "${FACTORY}" "${WORK}/client/VabFact.dll")

set(stamp "[0-9-]+ [0-9:.]+")
set(tag "\\[P[0-9]+\\]\\[T[0-9]+\\]\\[Launcher\\]\\[main\\]")
set(total_shown 0)
foreach(run 1 2)
  execute_process(COMMAND "${LAUNCHER}" "${WORK}/client"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  message(STATUS "launcher output (run ${run}):\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the launcher exited with ${rc}")
  endif()
  foreach(expected
      "configuration: store created\n"
      "configuration: \\[client\\] modules = 0x2000009,0x200000E,0x55e,0x560,0x2000005,0x200000A\n"
      "configuration: \\[client\\] uimodules = 1,0x200000C;2,0x2000007;3,0x2000006;4,0x200000C;5,0x200000B;\n"
      "prompt 905: 澜帆平台\n"
      "log component: created\n"
      "VabFact\\.dll unloaded\n"
      "log lines written by this run: [0-9]+\n"
      "  log: kdrm_[0-9]+\\.log: ${stamp} INFO ${tag}client directory [A-Z]:[^\n]*client\n"
      "  log: kdrm_[0-9]+\\.log: ${stamp} INFO ${tag}configured modules: 0x2000009,[^\n]*\n"
      "  log: kdrm_[0-9]+\\.log: ${stamp} INFO \\[P[0-9]+\\]\\[T[0-9]+\\]\\[Application\\]\\[CApplication::ParseCommandLine\\] bSuccess=1\n"
      "  log: kdrm_[0-9]+\\.log: ${stamp} ERROR ${tag}the application reported no quit code\n")
    if(NOT out MATCHES "${expected}")
      message(FATAL_ERROR "missing from the launcher's output (run ${run}): ${expected}")
    endif()
  endforeach()
  # The count announced is the number of lines shown.
  string(REGEX MATCH "log lines written by this run: ([0-9]+)" announced "${out}")
  set(count ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "\n  log: kdrm_" shown "${out}")
  list(LENGTH shown shown_count)
  if(NOT shown_count EQUAL count)
    message(FATAL_ERROR "run ${run} announced ${count} log lines and showed ${shown_count}")
  endif()
  math(EXPR total_shown "${total_shown} + ${count}")
  foreach(unexpected "Found leak" "Vabel_Error")
    if(out MATCHES "${unexpected}")
      message(FATAL_ERROR "unexpected in the launcher's output: ${unexpected}")
    endif()
  endforeach()
endforeach()
# Both runs went to the log folder of the client directory (one file, unless the date
# changed between them), and each run showed exactly what it added.
file(GLOB logs "${WORK}/client/log/kdrm_*.log")
set(total 0)
foreach(log IN LISTS logs)
  file(STRINGS "${log}" lines)
  list(LENGTH lines n)
  math(EXPR total "${total} + ${n}")
endforeach()
if(NOT total EQUAL total_shown)
  message(FATAL_ERROR "expected ${total_shown} lines in the client's log files, found ${total}")
endif()
file(REMOVE_RECURSE "${WORK}")
