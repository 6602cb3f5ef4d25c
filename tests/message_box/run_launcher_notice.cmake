# The application's notice as a message box, end to end through kdrm-launcher on a copy of the
# assembled sample client:
#   cmake -DLAUNCHER=<kdrm-launcher> -DCLIENT=<assembled client> -DWORK=<scratch folder>
#         -P run_launcher_notice.cmake
# A rejected command line shows the notice of config\message.ini in "Dlg_ComSmall1.tpf"; the
# answers file clicks its OK button, a picture of the box is saved, and the repair tool starts.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${CLIENT}/" DESTINATION "${WORK}/client")
file(WRITE "${WORK}/answers.json"
  "{\"answers\": [{\"layout\": \"Dlg_ComSmall1.tpf\", \"expect\": \"修复工具\", \"click\": \"Button_Ok\"}]}\n")

execute_process(COMMAND "${LAUNCHER}" --answers "${WORK}/answers.json" --screenshots "${WORK}/shots"
                        "${WORK}/client" -q 10001 -p ftp://proxy.example:21
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the launcher exited with ${code}\n${out}\n${err}")
endif()
if(NOT out MATCHES "modal run: Dlg_ComSmall1.tpf \"提示\" ended with [1-9]")
  message(FATAL_ERROR "the notice was not shown as an answered box\n${out}")
endif()
if(out MATCHES "failed|got no answer")
  message(FATAL_ERROR "the box run failed\n${out}")
endif()
file(GLOB shots "${WORK}/shots/*Dlg_ComSmall1*.png")
list(LENGTH shots count)
if(count LESS 1)
  message(FATAL_ERROR "no picture of the notice box\n${out}")
endif()
list(GET shots 0 first)
file(READ "${first}" head LIMIT 8 HEX)
if(NOT head STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "the notice picture is no PNG (${head})")
endif()
foreach(i RANGE 50)
  if(EXISTS "${WORK}/client/repair.exe.record")
    break()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
endforeach()
if(NOT EXISTS "${WORK}/client/repair.exe.record")
  message(FATAL_ERROR "the repair tool did not start after the notice\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
