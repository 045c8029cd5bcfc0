# Runs PROGRAM, under EMULATOR when it is set, and fails unless it exits
# with 0 and its standard output, line ends made LF, equals the file
# EXPECTED.
foreach(variable IN ITEMS PROGRAM EXPECTED)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "compare_output.cmake needs -D${variable}=...")
  endif()
endforeach()

separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}:\n${output}${errors}")
endif()

string(REPLACE "\r\n" "\n" output "${output}")
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed:\n${output}\ninstead of ${EXPECTED}:\n${expected}")
endif()
message(STATUS "${PROGRAM} printed what ${EXPECTED} holds")
