# Builds tests/cmake/project as a user would, twice: once including
# cmake/Symbridge.cmake from the source tree, once through find_package from
# a `cmake --install` of this build. Each time it changes the libraries, the
# includes and nothing, and checks after each build that every converted
# include is what the inputs make now, rewritten only when one of its inputs
# changed. Also checks that an OUTPUT whose file name is an expression is
# refused at configure time.
#   cmake -DSOURCE= -DPROJECT_DIR= -DWORK= -DCLI= -DSYMBRIDGE_BUILD= -DVERSION= -DCLANGXX= -DPYTHON=
#         -DGENERATOR= -P integration_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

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

# The timestamps have to differ from the previous build's outputs.
function(pause)
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
endfunction()

# Every converted include of the project, relative to its build directory.
set(outputs Tool_mylib.txt Release/Tool_geom.txt abs/Tool_geom_abs.txt)

# Builds; `expect` then judges each output against the times taken before.
macro(build label)
  set(current "${mode}: ${label}")
  foreach(output IN LISTS outputs)
    set(before_${output} "")
    if(EXISTS "${build}/${output}")
      file(TIMESTAMP "${build}/${output}" before_${output} "%s%f")
    endif()
  endforeach()
  run(${CMAKE_COMMAND} --build "${build}")
  file(READ "${build}/Tool_mylib.txt" converted)
  file(READ "${build}/assembled.txt" assembled)
  if(NOT assembled STREQUAL converted)
    message(FATAL_ERROR "${current}: the source that includes Tool_mylib.txt was not rebuilt")
  endif()
endmacro()

# expect(<output> <rewritten> [HAS line...] [LACKS line...])
function(expect output rewritten)
  cmake_parse_arguments(ARG "" "" "HAS;LACKS" ${ARGN})
  set(path "${build}/${output}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${current}: no ${path}")
  endif()
  file(TIMESTAMP "${path}" after "%s%f")
  if(rewritten AND before_${output} STREQUAL after)
    message(FATAL_ERROR "${current}: ${output} was not regenerated")
  elseif(NOT rewritten AND NOT before_${output} STREQUAL after)
    message(FATAL_ERROR "${current}: ${output} was regenerated although none of its inputs changed")
  endif()
  file(READ "${path}" text)
  foreach(line IN LISTS ARG_HAS)
    string(FIND "${text}" "${line}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${current}: ${output} lacks '${line}':\n${text}")
    endif()
  endforeach()
  foreach(line IN LISTS ARG_LACKS)
    string(FIND "${text}" "${line}" at)
    if(NOT at LESS 0)
      message(FATAL_ERROR "${current}: ${output} still has '${line}':\n${text}")
    endif()
  endforeach()
endfunction()

macro(expect_geom rewritten)
  expect(Release/Tool_geom.txt ${rewritten} ${ARGN})
  expect(abs/Tool_geom_abs.txt ${rewritten} ${ARGN})
endmacro()

# The installed tree that find_package is given, as the .deb lays it out
# under /usr.
set(prefix "${WORK}/prefix")
run(${CMAKE_COMMAND} --install "${SYMBRIDGE_BUILD}" --prefix "${prefix}")

foreach(mode module package)
  set(src "${WORK}/${mode}/src")
  set(build "${WORK}/${mode}/build")
  file(COPY "${PROJECT_DIR}/" DESTINATION "${src}")
  file(WRITE "${src}/mylib.cpp" "int AddInts(int a, int b) { return a + b; }\n")
  write_crlf("${src}/mylib.inc" "AddInts PROTO C :SDWORD, :SDWORD\nTwice PROTO C :SDWORD\n")
  file(WRITE "${src}/geom.cpp" "int Perimeter(int w, int h) { return 2 * (w + h); }\n")
  write_crlf("${src}/geom.inc" "Perimeter PROTO C :SDWORD, :SDWORD\nArea PROTO C :SDWORD, :SDWORD\n")

  set(configure ${CMAKE_COMMAND} -S "${src}" -B "${build}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_CXX_COMPILER=${CLANGXX} -DPYTHON=${PYTHON} -DRENDER_DUMPBIN=${SOURCE}/examples/render_dumpbin.py)
  if(mode STREQUAL "module")
    run(${configure} -DSYMBRIDGE_MODULE=${SOURCE}/cmake/Symbridge.cmake -DSYMBRIDGE_CLI=${CLI})
    set(cli "${CLI}")
  else()
    run(${configure} -DCMAKE_PREFIX_PATH=${prefix} -DSYMBRIDGE_VERSION=${VERSION})
    set(cli "${prefix}/bin/symbridge-cli")
  endif()

  build("first build")
  expect(Tool_mylib.txt TRUE
    HAS "?AddInts@@YAHHH@Z PROTO SysCall :SDWORD, :SDWORD" "Twice PROTO C :SDWORD" LACKS "?Twice@@")
  expect_geom(TRUE HAS "?Perimeter@@YAHHH@Z PROTO SysCall :SDWORD, :SDWORD" "Area PROTO C" LACKS "?Area@@")
  file(READ "${build}/cli-used.txt" used)
  if(NOT used STREQUAL cli)
    message(FATAL_ERROR "${current}: the conversions ran ${used}, not ${cli}")
  endif()

  build("nothing changed")
  expect(Tool_mylib.txt FALSE)
  expect_geom(FALSE)

  # The object library gains the function that its include declares.
  pause()
  file(WRITE "${src}/mylib.cpp" "int AddInts(int a, int b) { return a + b; }\nint Twice(int x) { return 2 * x; }\n")
  build("object library changed")
  expect(Tool_mylib.txt TRUE HAS "?Twice@@YAHH@Z PROTO SysCall :SDWORD" "Twice TEXTEQU <?Twice@@YAHH@Z>")
  expect_geom(FALSE)

  # The static library, named only as $<TARGET_FILE:geom>, does too.
  pause()
  file(WRITE "${src}/geom.cpp"
    "int Perimeter(int w, int h) { return 2 * (w + h); }\nint Area(int w, int h) { return w * h; }\n")
  build("static library changed")
  expect(Tool_mylib.txt FALSE)
  expect_geom(TRUE HAS "?Perimeter@@YAHHH@Z PROTO SysCall" "Area TEXTEQU <?Area@@YAHHH@Z>")

  # Each include gains a prototype.
  pause()
  write_crlf("${src}/mylib.inc" "AddInts PROTO C :SDWORD, :SDWORD\nTwice PROTO C :SDWORD\nLater PROTO\n")
  build("include changed")
  expect(Tool_mylib.txt TRUE HAS "?Twice@@YAHH@Z PROTO SysCall" "Later PROTO")
  expect_geom(FALSE)
  pause()
  write_crlf("${src}/geom.inc" "Perimeter PROTO C :SDWORD, :SDWORD\nArea PROTO C :SDWORD, :SDWORD\nLater PROTO\n")
  build("include of the expressions changed")
  expect(Tool_mylib.txt FALSE)
  expect_geom(TRUE HAS "?Area@@YAHHH@Z PROTO SysCall" "Later PROTO")

  build("nothing changed again")
  expect(Tool_mylib.txt FALSE)
  expect_geom(FALSE)
  message(STATUS "${mode}: ok")
endforeach()

# An output whose very name is an expression cannot name its target.
foreach(bad "$<CONFIG>.txt" "out/$<CONFIG>")
  execute_process(COMMAND ${configure} -DSYMBRIDGE_MODULE=${SOURCE}/cmake/Symbridge.cmake -DSYMBRIDGE_CLI=${CLI}
      -DBAD_OUTPUT=${bad} -B "${WORK}/bad"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "symbridge_generate_include: OUTPUT" at)
  if(rc EQUAL 0 OR at LESS 0)
    message(FATAL_ERROR "OUTPUT ${bad} was not refused as it should be (${rc}):\n${err}")
  endif()
  file(REMOVE_RECURSE "${WORK}/bad")
endforeach()
message(STATUS "an OUTPUT named by an expression: refused")
