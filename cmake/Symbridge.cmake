# Regenerates a Symbridge include as part of a build.
#
#   include(Symbridge.cmake)        # or find_package(Symbridge), which includes it
#   symbridge_generate_include(OUTPUT <out> INCLUDE <in> LISTING <object-library-or-listing>
#                              [TARGET <library target>])
#
# Adds a custom command that writes <out> from the include file <in> and the
# COFF object, library or DUMPBIN /HEADERS listing named by LISTING, and
# reruns it whenever the include, the listing, the library target or
# symbridge-cli itself changes. Each path may be absolute or relative (OUTPUT
# to the current binary directory, INCLUDE and LISTING to the current source
# directory), and may be or hold a generator expression such as
# $<TARGET_FILE:mylib> or $<CONFIG>. Also adds the target
# symbridge_<name of out without extension>, built by default, which makes
# <out>. Which assembler sources include <out> is not known here: give each
# the source property OBJECT_DEPENDS on <out>, so that it is rebuilt after it.
#
# symbridge-cli is the target of that name when the project builds it, else
# the imported target Symbridge::symbridge-cli (find_package(Symbridge)), else
# SYMBRIDGE_CLI, else a symbridge-cli found beside this file (the Windows
# download keeps this file in cmake/ next to the programs) or on PATH.
include_guard(GLOBAL)

set(_symbridge_module_dir "${CMAKE_CURRENT_LIST_DIR}")

# The absolute path of <value> for the command line, taking a relative one
# from <base>. A generator expression is only known at generation time, so
# the build system resolves it there.
function(_symbridge_absolute out value base)
  if(value MATCHES "\\$<")
    if(CMAKE_VERSION VERSION_LESS 3.24)
      # No $<PATH:...> yet: the expression has to give an absolute path
      # itself, as $<TARGET_FILE:...> does.
      set(${out} "${value}" PARENT_SCOPE)
    else()
      set(${out} "$<PATH:ABSOLUTE_PATH,NORMALIZE,${value},${base}>" PARENT_SCOPE)
    endif()
  else()
    get_filename_component(path "${value}" ABSOLUTE BASE_DIR "${base}")
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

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
  elseif(TARGET Symbridge::symbridge-cli)
    set(cli "$<TARGET_FILE:Symbridge::symbridge-cli>")
    set(cli_depends "$<TARGET_FILE:Symbridge::symbridge-cli>")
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

  _symbridge_absolute(include "${ARG_INCLUDE}" "${CMAKE_CURRENT_SOURCE_DIR}")
  _symbridge_absolute(listing "${ARG_LISTING}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_OUTPUT MATCHES "\\$<")
    # The file name names the target and the build's message, so it has to
    # be known now; only the folder before it may be an expression.
    string(GENEX_STRIP "${ARG_OUTPUT}" stripped)
    get_filename_component(output_name "${stripped}" NAME)
    string(LENGTH "${ARG_OUTPUT}" length)
    string(LENGTH "/${output_name}" tail_length)
    math(EXPR cut "${length} - ${tail_length}")
    set(tail "")
    if(cut GREATER 0)
      string(SUBSTRING "${ARG_OUTPUT}" ${cut} -1 tail)
    endif()
    if(NOT output_name OR output_name MATCHES "[<>$]" OR NOT tail STREQUAL "/${output_name}")
      message(FATAL_ERROR "symbridge_generate_include: OUTPUT '${ARG_OUTPUT}' must end in a file name "
                          "written out, not in a generator expression")
    endif()
    string(SUBSTRING "${ARG_OUTPUT}" 0 ${cut} folder)
    _symbridge_absolute(output_dir "${folder}" "${CMAKE_CURRENT_BINARY_DIR}")
    set(output "${output_dir}/${output_name}")
    set(shown "${output_name}")
  else()
    get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    get_filename_component(output_dir "${output}" DIRECTORY)
    get_filename_component(output_name "${output}" NAME)
    file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${output}")
  endif()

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
  # A LISTING of $<TARGET_FILE:lib> (or the like) is that target's file: the
  # target has to be built first, which a file alone does not say to every
  # generator.
  string(REGEX MATCHALL "\\$<TARGET_[A-Z_]*:[^>,:]+>" named "${ARG_INCLUDE};${ARG_LISTING}")
  foreach(expression IN LISTS named)
    string(REGEX REPLACE "^\\$<TARGET_[A-Z_]*:([^>,:]+)>$" "\\1" name "${expression}")
    if(TARGET ${name})
      list(APPEND depends ${name})
    endif()
  endforeach()

  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    COMMAND "${cli}" "${include}" "${listing}" -o "${output}"
    DEPENDS ${depends}
    COMMENT "Symbridge: ${shown}"
    VERBATIM)

  get_filename_component(stem "${output_name}" NAME_WE)
  string(MAKE_C_IDENTIFIER "symbridge_${stem}" target_name)
  if(NOT TARGET ${target_name})
    add_custom_target(${target_name} ALL DEPENDS "${output}")
  endif()
endfunction()
