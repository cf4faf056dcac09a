# Regenerates a Symbridge include as part of a build.
#
#   include(Symbridge.cmake)
#   symbridge_generate_include(OUTPUT <out> INCLUDE <in> LISTING <listing-or-library>
#                              [TARGET <library target>])
#
# Adds a custom command that writes <out> (relative: to the current binary
# directory) from the include file <in> and the DUMPBIN /HEADERS listing
# (relative: to the current source directory), and reruns it whenever the
# include, the listing, the library target or symbridge-cli itself changes.
# Also adds the target symbridge_<name of out without extension>, built by
# default, which makes <out>; an assembler source that includes <out> gets
# it as OBJECT_DEPENDS.
#
# symbridge-cli is the target of that name when the project builds it, else
# SYMBRIDGE_CLI, else a symbridge-cli found beside this file (the Windows
# download keeps this file in cmake/ next to the programs) or on PATH.
include_guard(GLOBAL)

set(_symbridge_module_dir "${CMAKE_CURRENT_LIST_DIR}")

function(symbridge_generate_include)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "OUTPUT;INCLUDE;LISTING;TARGET" "")
  foreach(required OUTPUT INCLUDE LISTING)
    if(NOT ARG_${required})
      message(FATAL_ERROR "symbridge_generate_include: ${required} is required")
    endif()
  endforeach()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "symbridge_generate_include: unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  if(TARGET symbridge-cli)
    set(cli "$<TARGET_FILE:symbridge-cli>")
    set(cli_depends symbridge-cli)
  else()
    if(NOT SYMBRIDGE_CLI)
      find_program(SYMBRIDGE_CLI NAMES symbridge-cli
        HINTS "${_symbridge_module_dir}/.." "${_symbridge_module_dir}/../../../bin"
        DOC "symbridge-cli, which converts the include")
    endif()
    if(NOT SYMBRIDGE_CLI)
      message(FATAL_ERROR "symbridge_generate_include: symbridge-cli not found; set SYMBRIDGE_CLI to its path")
    endif()
    set(cli "${SYMBRIDGE_CLI}")
    set(cli_depends "${SYMBRIDGE_CLI}")
  endif()

  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(include "${ARG_INCLUDE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(listing "${ARG_LISTING}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

  set(depends "${include}" "${listing}" ${cli_depends})
  if(ARG_TARGET)
    if(NOT TARGET ${ARG_TARGET})
      message(FATAL_ERROR "symbridge_generate_include: TARGET '${ARG_TARGET}' is not a target")
    endif()
    # The target orders the builds; its file makes a rebuilt library rerun
    # the conversion even where the listing is made from it elsewhere.
    list(APPEND depends ${ARG_TARGET})
    get_target_property(type ${ARG_TARGET} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      list(APPEND depends "$<TARGET_OBJECTS:${ARG_TARGET}>")
    elseif(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      list(APPEND depends "$<TARGET_FILE:${ARG_TARGET}>")
    endif()
  endif()

  get_filename_component(output_dir "${output}" DIRECTORY)
  get_filename_component(output_name "${output}" NAME)
  file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${output}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    COMMAND "${cli}" "${include}" "${listing}" -o "${output}"
    DEPENDS ${depends}
    COMMENT "Symbridge: ${shown}"
    VERBATIM)

  get_filename_component(stem "${output}" NAME_WE)
  string(MAKE_C_IDENTIFIER "symbridge_${stem}" target_name)
  if(NOT TARGET ${target_name})
    add_custom_target(${target_name} ALL DEPENDS "${output}")
  endif()
endfunction()
