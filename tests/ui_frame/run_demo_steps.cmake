# The demo's walk end to end: kdrm-launcher on a copy of the assembled sample client, every
# modal run answered from the demo's answers file; checks the states the sample plug-in heard,
# the windows run, the proxy choice saved through the main frame's dialog, and the quit code.
#   cmake -DLAUNCHER=<kdrm-launcher> -DCLIENT=<assembled client> -DANSWERS=<answers file>
#         -DWORK=<scratch folder> -P run_demo_steps.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${CLIENT}/" DESTINATION "${WORK}/client")
file(REMOVE "${WORK}/client/plugins/plugins.record")
execute_process(COMMAND "${LAUNCHER}" --answers "${ANSWERS}" --screenshots "${WORK}/shots"
                        "${WORK}/client"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message(STATUS "launcher output:\n${out}${err}")
if(NOT code EQUAL 2)
  message(FATAL_ERROR "the launcher exited with ${code}, not the flow's quit code 2")
endif()
foreach(expected
    "modal run: Dlg_DemoUpdate.tpf \"[^\"]*\" ended with 1001\n"
    "modal run: Dlg_ProxySetting.tpf \"[^\"]*\" ended with"
    "modal run: Dlg_ServerSelect.tpf \"[^\"]*\" ended with 1002\n"
    "modal run: Dlg_DemoLaunch.tpf \"[^\"]*\" ended with 1001\n"
    "report: id 10 channel 0 value 2\n"
    "_SetProxyParam2App dwIndex=1\n")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "missing from the launcher's output: ${expected}")
  endif()
endforeach()
if(out MATCHES "window failure" OR out MATCHES "\\(failed\\)")
  message(FATAL_ERROR "a window run failed")
endif()
file(READ "${WORK}/client/plugins/plugins.record" record)
set(shown "")
string(REGEX MATCHALL "show [0-9]" shows "${record}")
string(REPLACE ";" "," shown "${shows}")
if(NOT shown STREQUAL "show 1,show 2,show 3,show 2,show 3,show 4,show 5")
  message(FATAL_ERROR "the states shown were ${shown}")
endif()
