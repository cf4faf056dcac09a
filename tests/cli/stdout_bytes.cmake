# Runs symbridge-cli on the example twice, into a file and to standard output,
# and fails unless both carry the same bytes: standard output must not
# translate line ends. Arguments: CLI, EMULATOR (may be empty), SOURCE, WORK.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(run ${CLI})
if(EMULATOR)
  set(run ${EMULATOR} ${CLI})
endif()
execute_process(COMMAND ${run} "${SOURCE}/examples/mathlib.inc" "${SOURCE}/examples/mathlib.dumpbin.txt" -o file.txt
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE to_file ERROR_VARIABLE err_file)
execute_process(COMMAND ${run} "${SOURCE}/examples/mathlib.inc" "${SOURCE}/examples/mathlib.dumpbin.txt" -o -
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE to_stdout OUTPUT_FILE stdout.txt ERROR_VARIABLE err_stdout)
if(NOT to_file EQUAL 0 OR NOT to_stdout EQUAL 0)
  message(FATAL_ERROR "symbridge-cli failed: ${to_file} ${err_file} / ${to_stdout} ${err_stdout}")
endif()
file(READ "${WORK}/file.txt" file_bytes HEX)
file(READ "${WORK}/stdout.txt" stdout_bytes HEX)
if(NOT file_bytes STREQUAL stdout_bytes)
  file(SIZE "${WORK}/file.txt" file_size)
  file(SIZE "${WORK}/stdout.txt" stdout_size)
  message(FATAL_ERROR "standard output (${stdout_size} bytes) differs from the file (${file_size} bytes)")
endif()
string(FIND "${file_bytes}" "0d0a" crlf)
if(crlf EQUAL -1)
  message(FATAL_ERROR "the converted example has no CR LF at all")
endif()
