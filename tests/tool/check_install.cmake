# Installs the build into a fresh prefix and runs the installed mirel there:
# it must find its library through its run path and do the main job.
#
# Inputs: BINARY_DIR, WORK_DIR, SAMPLE_DIR.

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed (${result}):\n${output}")
endif()
set(tool ${WORK_DIR}/bin/mirel)
if(NOT EXISTS ${tool})
  message(FATAL_ERROR "cmake --install put no bin/mirel into ${WORK_DIR}")
endif()
# No LD_LIBRARY_PATH: the installed tool has to find libmirelbase itself.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                        ${tool} compare ${SAMPLE_DIR}/sample.flac ${SAMPLE_DIR}/sample-degraded.wav
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "offset: 1\\.[23][0-9]* s")
  message(FATAL_ERROR "installed mirel compare failed (${result}):\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
