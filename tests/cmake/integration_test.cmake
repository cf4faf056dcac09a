# Configures and builds tests/cmake/project, then changes the library, the
# include and nothing, and checks after each build that the converted include
# (and what stands for the assembler source including it) is what the inputs
# make now, rewritten only when an input changed.
#   cmake -DSOURCE= -DPROJECT_DIR= -DWORK= -DCLI= -DCLANGXX= -DPYTHON= -DGENERATOR= -P integration_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src")
set(build "${WORK}/build")
set(library "${WORK}/src/mylib.cpp")
set(include "${WORK}/src/mylib.inc")

function(write_crlf path text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# Builds, then checks that the output holds each of the expected lines (and
# none of the unexpected ones) and whether it was written by this build.
function(build_and_check label rewritten)
  cmake_parse_arguments(ARG "" "" "HAS;LACKS" ${ARGN})
  set(output "${build}/Tool_mylib.txt")
  set(before "")
  if(EXISTS "${output}")
    file(TIMESTAMP "${output}" before "%s%f")
  endif()
  run(${CMAKE_COMMAND} --build "${build}")
  if(NOT EXISTS "${output}")
    message(FATAL_ERROR "${label}: no ${output}")
  endif()
  file(TIMESTAMP "${output}" after "%s%f")
  if(rewritten AND before STREQUAL after)
    message(FATAL_ERROR "${label}: the include was not regenerated")
  elseif(NOT rewritten AND NOT before STREQUAL after)
    message(FATAL_ERROR "${label}: the include was regenerated although nothing changed")
  endif()
  file(READ "${output}" text)
  file(READ "${build}/assembled.txt" assembled)
  if(NOT assembled STREQUAL text)
    message(FATAL_ERROR "${label}: the source that includes the output was not rebuilt")
  endif()
  foreach(line IN LISTS ARG_HAS)
    string(FIND "${text}" "${line}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${label}: the output lacks '${line}':\n${text}")
    endif()
  endforeach()
  foreach(line IN LISTS ARG_LACKS)
    string(FIND "${text}" "${line}" at)
    if(NOT at LESS 0)
      message(FATAL_ERROR "${label}: the output still has '${line}':\n${text}")
    endif()
  endforeach()
  message(STATUS "${label}: ok")
endfunction()

# The timestamps have to differ from the previous build's outputs.
function(pause)
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
endfunction()

file(WRITE "${library}" "int AddInts(int a, int b) { return a + b; }\n")
write_crlf("${include}" "AddInts PROTO C :SDWORD, :SDWORD\nTwice PROTO C :SDWORD\n")

run(${CMAKE_COMMAND} -S "${PROJECT_DIR}" -B "${build}" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CLANGXX} -DSYMBRIDGE_CLI=${CLI} -DPYTHON=${PYTHON}
    -DSYMBRIDGE_SOURCE=${SOURCE} -DLIBRARY_SOURCE=${library} -DINCLUDE_FILE=${include})

build_and_check("first build" TRUE
  HAS "?AddInts@@YAHHH@Z PROTO SysCall :SDWORD, :SDWORD" "Twice PROTO C :SDWORD"
  LACKS "?Twice@@")
build_and_check("nothing changed" FALSE)

# The library gains the function that the include declares.
pause()
file(WRITE "${library}" "int AddInts(int a, int b) { return a + b; }\nint Twice(int x) { return 2 * x; }\n")
build_and_check("library changed" TRUE
  HAS "?AddInts@@YAHHH@Z PROTO SysCall" "?Twice@@YAHH@Z PROTO SysCall :SDWORD" "Twice TEXTEQU <?Twice@@YAHH@Z>")

# The include gains a prototype.
pause()
write_crlf("${include}" "AddInts PROTO C :SDWORD, :SDWORD\nTwice PROTO C :SDWORD\nLater PROTO\n")
build_and_check("include changed" TRUE HAS "?Twice@@YAHH@Z PROTO SysCall" "Later PROTO")
build_and_check("nothing changed again" FALSE)
