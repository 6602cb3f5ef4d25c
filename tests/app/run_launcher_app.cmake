# The launcher host end to end on a copy of the assembled sample client, with the test module
# "apptest.dll" standing in for the step modules:
#   cmake -DLAUNCHER=<kdrm-launcher> -DCLIENT=<assembled client> -DTEST_MODULE=<apptest module>
#         -DWORK=<scratch folder> -P run_launcher_app.cmake
# Run 1, its command line on the launcher's private channel: the exit code is the quit code;
# the companion got the launcher's process id and the pre-download program its exact command
# line; the ticket, key, signature and proxy password show nowhere, and no warning of them.
# Run 2: a manifest that would break the quoting is refused and reported so.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${CLIENT}/" DESTINATION "${WORK}/client")
set(dir "${WORK}/client")
file(REMOVE_RECURSE "${dir}/log")
file(GLOB stale "${dir}/*.record" "${dir}/*.steps")
if(stale)
  file(REMOVE ${stale})
endif()
file(COPY_FILE "${TEST_MODULE}" "${dir}/apptest.dll")
# The test module's components (decimal identifiers) come from apptest.dll.
foreach(id 34603009 34603010 34603011 34603012 34603013 34603014)
  file(APPEND "${dir}/Vabel.ini" "\n[${id}]\nDLL=apptest.dll\n")
endforeach()

file(READ "${dir}/config/commonconfig.cfg" original)
function(write_config manifest)
  set(text "${original}")
  string(REGEX REPLACE "\nmodules=[^\n]*" "\nmodules=0x2000005,0x2100006,0x2100005" text "${text}")
  string(REGEX REPLACE "\npredownload=[^\n]*" "\npredownload=predownload.exe" text "${text}")
  string(REGEX REPLACE "\nLaunchFile=[^\n]*" "\nLaunchFile=companion.exe" text "${text}")
  string(REGEX REPLACE "\nPassKDRMID=[^\n]*" "\nPassKDRMID=1" text "${text}")
  string(APPEND text "\n[apptest]\nquitcode=7\ncallback=5\nmanifest=${manifest}\n")
  file(WRITE "${dir}/config/commonconfig.cfg" "${text}")
endfunction()

# Waits (bounded, real time) for the record a tool writes next to itself; its command line
# as hexadecimal UTF-8.
function(tool_command_line tool out)
  foreach(i RANGE 300)
    if(EXISTS "${dir}/${tool}.record")
      break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endforeach()
  if(NOT EXISTS "${dir}/${tool}.record")
    message(FATAL_ERROR "${tool} was not started")
  endif()
  file(STRINGS "${dir}/${tool}.record" lines REGEX "^cmdline ")
  string(REGEX REPLACE "^cmdline ?" "" hex "${lines}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(expect_in text what)
  foreach(expected IN LISTS ARGN)
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing from ${what}: ${expected}")
    endif()
  endforeach()
endfunction()

set(key 00112233445566778899aabbccddeeff)
set(ticket 5eC12e7f00d1ce7)
set(signature 51c0ffee51c0ffee)
set(password Pa55w0rdXyz)
string(TIMESTAMP now "%s" UTC)

# ---- run 1 --------------------------------------------------------------------------------
write_config("next version")
# The login goes through the launcher's private channel (standard input), never as arguments.
execute_process(
  COMMAND printf "%s\\0" "${dir}" -q 4242 -k ${key} -s ${ticket} -j ${signature} -t ${now}
          -p http://dom/user:${password}@proxyhost:81 -v "7.1 beta"
  COMMAND "${LAUNCHER}" --command-line-fd -
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "launcher output (run 1):\n${out}${err}")
if(NOT rc EQUAL 7)
  message(FATAL_ERROR "the launcher exited with ${rc}, not the quit code 7")
endif()
expect_in("${out}" "the launcher's output"
  "command line (as the library sees it): "
  " -q 4242 -k ****** -s ****** -j ****** -t ${now} -p http://dom/user:******@proxyhost:81 -v \"7.1 beta\"\n"
  "report: id 1000 channel 0 text \"init 0x2100006 type 3\"\n"
  "run callback: 5\n"
  "report: id 1000 channel 0 text \"callback 5 -> 0\"\n"
  "report: id 10 channel 0 value 7\n"
  "report: id 14 channel 0 value 1\n"
  "report: id 1000 channel 0 text \"release 0x2100005 sees 3,5\"\n"
  "report: id 1000 channel 0 text \"release 0x2100006 sees 5\"\n"
  "login from the command line usable\n"
  "quit code: 7\n"
  "exit code: 7\n")
string(REGEX MATCHALL "report: id 10 " quits "${out}")
list(LENGTH quits quit_count)
if(NOT quit_count EQUAL 1)
  message(FATAL_ERROR "the quit was reported ${quit_count} times")
endif()
if(out MATCHES "Found leak")
  message(FATAL_ERROR "a leak was reported")
endif()
if(err MATCHES "warning")
  message(FATAL_ERROR "secrets through the channel were warned of as arguments")
endif()

# Secrets show neither in the output nor in the log files.
file(GLOB logs "${dir}/log/*.log")
set(log_text "")
foreach(log IN LISTS logs)
  file(READ "${log}" content)
  string(APPEND log_text "${content}")
endforeach()
foreach(secret ${key} ${ticket} ${signature} ${password})
  foreach(place out err log_text)
    string(FIND "${${place}}" "${secret}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "a secret shows in ${place}: ${secret}")
    endif()
  endforeach()
endforeach()

# The companion got exactly the launcher's process id; the pre-download program its command
# line with the manifest quoted.
string(REGEX MATCH "\\[P([0-9]+)\\]" stamp "${log_text}")
set(pid "${CMAKE_MATCH_1}")
string(HEX "${pid}" pid_hex)
tool_command_line(companion.exe companion_hex)
if(NOT companion_hex STREQUAL pid_hex)
  message(FATAL_ERROR "the companion's command line is ${companion_hex}, not the id ${pid}")
endif()
string(HEX "-m \"next version\" -w 0 -d 0" predownload_expected)
tool_command_line(predownload.exe predownload_hex)
if(NOT predownload_hex STREQUAL predownload_expected)
  message(FATAL_ERROR "the pre-download command line is ${predownload_hex}")
endif()

# ---- run 2: a manifest that would end its quotes ------------------------------------------
file(REMOVE "${dir}/predownload.exe.record" "${dir}/companion.exe.record")
write_config("v2\" -x \"evil")
execute_process(COMMAND "${LAUNCHER}" "${dir}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "launcher output (run 2):\n${out}${err}")
if(NOT rc EQUAL 7)
  message(FATAL_ERROR "the launcher exited with ${rc}, not the quit code 7")
endif()
expect_in("${out}" "the launcher's output"
  "report: id 14 channel 0 value 23\n"
  "[CApplication::StartPreDownload]manifest refused")
if(EXISTS "${dir}/predownload.exe.record")
  message(FATAL_ERROR "the pre-download program was started with a refused manifest")
endif()
tool_command_line(companion.exe companion_hex)
file(REMOVE_RECURSE "${WORK}")
