# Runs symbridge-cli on the example four times, into a file, to standard
# output, and with the listing or the include read from standard input, and
# fails unless all carry the same bytes: neither standard stream may
# translate line ends, nor may standard input stop at a Ctrl-Z; the warnings
# then name the include "<stdin>". Arguments:
# CLI, EMULATOR (may be empty), SOURCE, WORK.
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
# A Ctrl-Z line ahead of the listing: text mode would end the input there.
# (file(READ) would drop the CRs: the bytes are joined by cmake -E cat.)
string(ASCII 26 ctrl_z)
file(WRITE "${WORK}/ctrl_z.txt" "${ctrl_z}\r\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${WORK}/ctrl_z.txt" "${SOURCE}/examples/mathlib.dumpbin.txt"
  OUTPUT_FILE "${WORK}/piped.txt")
execute_process(COMMAND ${run} "${SOURCE}/examples/mathlib.inc" - -o stdin.txt
  WORKING_DIRECTORY "${WORK}" INPUT_FILE "${WORK}/piped.txt" RESULT_VARIABLE from_stdin ERROR_VARIABLE err_stdin)
# The include from standard input: its CR LF lines would lose their CRs in
# text mode.
execute_process(COMMAND ${run} - "${SOURCE}/examples/mathlib.dumpbin.txt" -o stdin_include.txt
  WORKING_DIRECTORY "${WORK}" INPUT_FILE "${SOURCE}/examples/mathlib.inc" RESULT_VARIABLE include_from_stdin
  ERROR_VARIABLE err_stdin_include)
if(NOT to_file EQUAL 0 OR NOT to_stdout EQUAL 0 OR NOT from_stdin EQUAL 0 OR NOT include_from_stdin EQUAL 0)
  message(FATAL_ERROR "symbridge-cli failed: ${to_file} ${err_file} / ${to_stdout} ${err_stdout} / "
                      "${from_stdin} ${err_stdin} / ${include_from_stdin} ${err_stdin_include}")
endif()
# The include read from standard input is named as compilers name it, at
# the start of its warnings' lines (the example has an overload).
if(NOT err_stdin_include MATCHES "^<stdin>:[0-9]+: warning: Scale: ")
  message(FATAL_ERROR "the warnings of the include from standard input do not name <stdin>: ${err_stdin_include}")
endif()
file(READ "${WORK}/file.txt" file_bytes HEX)
foreach(other stdout stdin stdin_include)
  file(READ "${WORK}/${other}.txt" other_bytes HEX)
  if(NOT file_bytes STREQUAL other_bytes)
    file(SIZE "${WORK}/file.txt" file_size)
    file(SIZE "${WORK}/${other}.txt" other_size)
    message(FATAL_ERROR "the ${other} run (${other_size} bytes) differs from the file (${file_size} bytes)")
  endif()
endforeach()
string(FIND "${file_bytes}" "0d0a" crlf)
if(crlf EQUAL -1)
  message(FATAL_ERROR "the converted example has no CR LF at all")
endif()
