# Runs the linking example's commands as README.md's guide and
# examples/linking/README.md show them (which must be the same lines): the
# compiler's with clang-cl, which takes cl's options, and the converter's.
# The includes they write must equal examples/linking/expected/ byte for
# byte. lld-link then links each object without a C runtime, which must
# miss _fltused alone, and nothing once it is defined; the object compiled
# without /GS- must miss the runtime's stack checks as well. Last, the C++
# functions built for this machine and called as the assembler programs
# call them must give the expected output. With SYMBRIDGE_UPDATE_GOLDEN=1
# the expected files are rewritten from what the run made.
#   cmake -DSOURCE= -DWORK= -DCLI= -DDRIVER= -DCLANG_CL= [-DLLD_LINK=] -P linking_example.cmake
cmake_minimum_required(VERSION 3.25)
set(example "${SOURCE}/examples/linking")
set(expected "${example}/expected")
set(update OFF)
if("$ENV{SYMBRIDGE_UPDATE_GOLDEN}" STREQUAL "1")
  set(update ON)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${example}/geom.cpp" "${example}/geom.inc" DESTINATION "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# The build commands a document shows: its indented lines that run cl, ml,
# ml64, link or symbridge-cli on the example's files.
function(commands_of file out)
  file(STRINGS "${file}" lines)
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^    +((cl|ml|ml64|link|symbridge-cli) .*(geom|main)(32|64).*)$")
      string(STRIP "${CMAKE_MATCH_1}" command)
      list(APPEND found "${command}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

commands_of("${SOURCE}/README.md" guide)
commands_of("${example}/README.md" commands)
if(NOT guide STREQUAL commands)
  string(REPLACE ";" "\n  " guide_text "${guide}")
  string(REPLACE ";" "\n  " commands_text "${commands}")
  message(FATAL_ERROR "README.md and examples/linking/README.md show different commands:\n"
                      "  ${guide_text}\nagainst\n  ${commands_text}")
endif()

# Whatever the command names, the bits of the example's file it works on.
function(bits_of command out)
  if(command MATCHES "(geom|main)64")
    set(${out} 64 PARENT_SCOPE)
  else()
    set(${out} 32 PARENT_SCOPE)
  endif()
endfunction()
set(triple_32 i686-pc-windows-msvc)
set(triple_64 x86_64-pc-windows-msvc)
set(machine_32 X86)
set(machine_64 X64)
set(fltused_32 __fltused)
set(fltused_64 _fltused)

set(compiled "")
set(converted "")
foreach(command IN LISTS commands)
  bits_of("${command}" bits)
  if(command MATCHES "^cl (.*)$")
    separate_arguments(args WINDOWS_COMMAND "${CMAKE_MATCH_1}")
    # Warnings too: the example is code to copy.
    run(${CLANG_CL} --target=${triple_${bits}} ${args} /W4 /WX)
    set(cl_args_${bits} ${args})
    list(APPEND compiled ${bits})
  elseif(command MATCHES "^symbridge-cli (.*)$")
    separate_arguments(args WINDOWS_COMMAND "${CMAKE_MATCH_1}")
    run(${CLI} ${args})
    list(APPEND converted ${bits})
  endif()
endforeach()
if(NOT compiled STREQUAL "32;64" OR NOT converted STREQUAL "32;64")
  message(FATAL_ERROR "the documents should compile (${compiled}) and convert (${converted}) "
                      "the example for 32 and then 64 bits")
endif()

# made (in WORK), committed (in expected/)
function(compare made committed)
  if(update)
    file(COPY_FILE "${WORK}/${made}" "${expected}/${committed}")
    message(STATUS "updated ${expected}/${committed}")
    return()
  endif()
  if(NOT EXISTS "${expected}/${committed}")
    message(FATAL_ERROR "no ${expected}/${committed}: run with SYMBRIDGE_UPDATE_GOLDEN=1 and review it")
  endif()
  file(READ "${WORK}/${made}" made_bytes HEX)
  file(READ "${expected}/${committed}" committed_bytes HEX)
  if(NOT made_bytes STREQUAL committed_bytes)
    file(READ "${WORK}/${made}" made_text)
    message(FATAL_ERROR "${made} differs from ${expected}/${committed}; it is now:\n${made_text}")
  endif()
endfunction()
compare(Tool_geom32.txt Tool_geom32.txt)
compare(Tool_geom64.txt Tool_geom64.txt)

run("${DRIVER}" "${WORK}/output.txt")
compare(output.txt output.txt)

if(NOT LLD_LINK)
  message(STATUS "lld-link not found: nothing linked")
  return()
endif()

# The undefined symbols a DLL of the given objects, linked without any
# library and without an entry point, is left with.
function(undefined_of out bits)
  execute_process(COMMAND "${LLD_LINK}" /nologo /dll /noentry /nodefaultlib /machine:${machine_${bits}}
      /out:${WORK}/probe.dll ${ARGN}
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  string(REGEX MATCHALL "undefined symbol: [^\n]+" lines "${text}")
  set(symbols "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^undefined symbol: " "" symbol "${line}")
    list(APPEND symbols "${symbol}")
  endforeach()
  list(SORT symbols)
  if(rc EQUAL 0 AND symbols)
    message(FATAL_ERROR "lld-link succeeded with undefined symbols: ${symbols}")
  elseif(NOT rc EQUAL 0 AND NOT symbols)
    message(FATAL_ERROR "lld-link failed (${rc}) for another reason than undefined symbols:\n${text}")
  endif()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

file(WRITE "${WORK}/fltused.c" "int _fltused;\n")
foreach(bits 32 64)
  set(object geom${bits}.obj)
  undefined_of(missing ${bits} ${object})
  if(NOT missing STREQUAL fltused_${bits})
    message(FATAL_ERROR "${object} without a C runtime misses '${missing}', not ${fltused_${bits}} alone")
  endif()

  run(${CLANG_CL} --target=${triple_${bits}} /c /Fofltused${bits}.obj fltused.c)
  undefined_of(missing ${bits} ${object} fltused${bits}.obj)
  if(missing)
    message(FATAL_ERROR "${object} with ${fltused_${bits}} defined still misses '${missing}'")
  endif()

  # cl's default, /GS, instead of /GS-.
  set(args ${cl_args_${bits}})
  list(REMOVE_ITEM args /GS-)
  list(TRANSFORM args REPLACE "^/Fo.*" "/Fogs${bits}.obj")
  run(${CLANG_CL} --target=${triple_${bits}} ${args})
  undefined_of(missing ${bits} gs${bits}.obj fltused${bits}.obj)
  if(NOT missing MATCHES "__security_cookie")
    message(FATAL_ERROR "the object compiled with /GS misses '${missing}', not the runtime's stack checks")
  endif()
  message(STATUS "${bits} bits: ${fltused_${bits}} alone is missing without a C runtime, and /GS- is needed")
endforeach()
