# Pipes INPUT through TOOL and compares its output with EXPECTED line by line.
# EMULATOR runs a cross-built tool (Wine for the Windows build).
execute_process(COMMAND ${EMULATOR} ${TOOL} INPUT_FILE ${INPUT} OUTPUT_VARIABLE actual RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "url_parse_tool exited with ${rc}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "output differs\n--- expected\n${expected}--- actual\n${actual}")
endif()
