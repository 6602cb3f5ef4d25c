# kdrm-layout-show end to end on a copy of the assembled sample client:
#   cmake -DSHOW=<kdrm-layout-show> -DLAUNCHER=<kdrm-launcher> -DCLIENT=<assembled client>
#         -DANSWERS=<answers file> -DWORK=<scratch folder> -P run_layout_show.cmake
# Run 1: the factory routes 186 to the engine, the answers sign in, the picture is written.
# Run 2: without answers the modal run fails after the idle limit instead of hanging.
# Run 3: the launcher refuses an answers file it cannot read.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${CLIENT}/" DESTINATION "${WORK}/client")

execute_process(COMMAND "${SHOW}" "${WORK}/client" Dlg_Sample.tpf --answers "${ANSWERS}"
                        --picture "${WORK}/sample.png" --screenshots "${WORK}/steps"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "run 1 exited with ${code}\n${out}\n${err}")
endif()
if(NOT out MATCHES "modal run: Dlg_Sample.tpf \"Sample sign-in\" ended with 15\n")
  message(FATAL_ERROR "run 1: no answered modal run\n${out}")
endif()
if(NOT out MATCHES "CheckBox C1_Remember_Chk [^\n]*\\[x\\]")
  message(FATAL_ERROR "run 1: the answer did not check the box\n${out}")
endif()
if(out MATCHES "not-a-real-password")
  message(FATAL_ERROR "run 1: the typed password shows in the output")
endif()
file(READ "${WORK}/sample.png" head LIMIT 8 HEX)
if(NOT head STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "run 1: no PNG picture (${head})")
endif()
file(GLOB steps "${WORK}/steps/*.png")
list(LENGTH steps count)
if(count LESS 2)
  message(FATAL_ERROR "run 1: ${count} step pictures")
endif()

execute_process(COMMAND "${SHOW}" "${WORK}/client" Dlg_Sample.tpf
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT code EQUAL 1 OR NOT out MATCHES "got no answer")
  message(FATAL_ERROR "run 2 exited with ${code}\n${out}\n${err}")
endif()

execute_process(COMMAND "${LAUNCHER}" --answers "${WORK}/none.json" "${WORK}/client" -q 10001
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
# An answers file that cannot be read is a usage error of the launcher (64).
if(NOT code EQUAL 64 OR NOT err MATCHES "cannot read")
  message(FATAL_ERROR "run 3 exited with ${code}\n${out}\n${err}")
endif()
