# Turns the DIALOGEX blocks of a resource script into the table of dialog
# templates that the POSIX layer's DialogBoxParamA looks names up in, so that
# the terminal dialog is the very dialog the Windows program shows.
#
#   cmake -DRC_FILE=<script.rc> -DOUT_FILE=<generated.cpp> -DINCLUDES="a.h;b.h" -P rc_dialogs.cmake
#
# Values stay as written (macros, style names, strings): the generated file is
# compiled with the same headers as the script, so the compiler resolves them.
# Only CONTROL statements are understood; anything else inside a dialog block
# stops the build rather than being dropped.

if(NOT RC_FILE OR NOT OUT_FILE)
  message(FATAL_ERROR "rc_dialogs.cmake: RC_FILE and OUT_FILE are required")
endif()

file(STRINGS "${RC_FILE}" rc_lines)

# Splits a statement's arguments at top-level commas; quoted strings keep
# their commas ("" stands for one quote inside a string).
function(split_arguments text out_var)
  string(REGEX MATCHALL "(\"([^\"]|\"\")*\"|[^,\"]+)+" parts "${text}")
  set(result "")
  foreach(part IN LISTS parts)
    string(STRIP "${part}" part)
    list(APPEND result "${part}")
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# A resource-script string as a C string: "" becomes \".
function(c_string value out_var)
  if(value MATCHES "^\"(.*)\"$")
    string(REPLACE "\"\"" "\\\"" inner "${CMAKE_MATCH_1}")
    set(value "\"${inner}\"")
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

set(body "")
set(table "")
set(state outside)
set(count 0)
set(line_no 0)
foreach(line IN LISTS rc_lines)
  math(EXPR line_no "${line_no} + 1")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^//" OR line MATCHES "^#")
    continue()
  endif()
  if(state STREQUAL "outside")
    if(line MATCHES "^([A-Za-z0-9_\"]+)[ \t]+DIALOGEX[ \t]+(.*)$")
      set(dlg_name "${CMAKE_MATCH_1}")
      split_arguments("${CMAKE_MATCH_2}" geometry)
      list(LENGTH geometry n)
      if(NOT n EQUAL 4)
        message(FATAL_ERROR "${RC_FILE}:${line_no}: DIALOGEX needs x, y, width, height")
      endif()
      string(JOIN ", " dlg_geometry_text ${geometry})
      if(NOT dlg_name MATCHES "^\"")
        # A bare name is a macro of the included headers when one is defined,
        # else the name itself, as the resource compiler reads it.
        string(APPEND body "#ifdef ${dlg_name}\n#define SYMBRIDGE_RC_NAME_${count} ${dlg_name}\n#else\n#define SYMBRIDGE_RC_NAME_${count} \"${dlg_name}\"\n#endif\n")
        set(dlg_name "SYMBRIDGE_RC_NAME_${count}")
      endif()
      math(EXPR count "${count} + 1")
      set(dlg_id "Dialog${count}")
      set(dlg_style "0")
      set(dlg_caption "\"\"")
      set(dlg_font "8, 400, 0, 1, \"MS Shell Dlg\"")
      set(items "")
      set(item_count 0)
      set(state header)
    endif()
  elseif(state STREQUAL "header")
    if(line MATCHES "^STYLE[ \t]+(.*)$")
      set(dlg_style "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^CAPTION[ \t]+(.*)$")
      c_string("${CMAKE_MATCH_1}" dlg_caption)
    elseif(line MATCHES "^FONT[ \t]+(.*)$")
      split_arguments("${CMAKE_MATCH_1}" font)
      list(LENGTH font n)
      if(n LESS 2)
        message(FATAL_ERROR "${RC_FILE}:${line_no}: FONT needs a size and a name")
      endif()
      list(GET font 0 size)
      list(GET font 1 face)
      c_string("${face}" face)
      set(weight 400)
      set(italic 0)
      set(charset 1)
      if(n GREATER 2)
        list(GET font 2 weight)
      endif()
      if(n GREATER 3)
        list(GET font 3 italic)
      endif()
      if(n GREATER 4)
        list(GET font 4 charset)
      endif()
      set(dlg_font "${size}, ${weight}, ${italic}, ${charset}, ${face}")
    elseif(line STREQUAL "BEGIN" OR line STREQUAL "{")
      set(state controls)
    else()
      message(FATAL_ERROR "${RC_FILE}:${line_no}: not understood in a dialog header: ${line}")
    endif()
  elseif(state STREQUAL "controls")
    if(line STREQUAL "END" OR line STREQUAL "}")
      string(APPEND body "static const PosixDialogItem k${dlg_id}Items[] = {\n${items}};\n\n")
      # The font style is implied by a FONT statement, as the resource
      # compiler adds it.
      string(APPEND table "    {${dlg_name}, (${dlg_style}) | DS_SETFONT, ${dlg_geometry_text}, ${dlg_caption}, ${dlg_font}, k${dlg_id}Items, ${item_count}},\n")
      set(state outside)
    elseif(line MATCHES "^CONTROL[ \t]+(.*)$")
      split_arguments("${CMAKE_MATCH_1}" args)
      list(LENGTH args n)
      if(NOT n EQUAL 8)
        message(FATAL_ERROR "${RC_FILE}:${line_no}: CONTROL needs text, id, class, style, x, y, width, height")
      endif()
      list(GET args 0 text)
      list(GET args 1 id)
      list(GET args 2 class)
      list(GET args 3 style)
      list(SUBLIST args 4 4 pos)
      string(JOIN ", " pos_text ${pos})
      c_string("${text}" text)
      # CONTROL statements are child windows, visible unless NOT WS_VISIBLE.
      string(APPEND items "    {${text}, ${id}, ${class}, WS_CHILD | WS_VISIBLE | ${style}, ${pos_text}},\n")
      math(EXPR item_count "${item_count} + 1")
    else()
      message(FATAL_ERROR "${RC_FILE}:${line_no}: only CONTROL statements are understood in a dialog: ${line}")
    endif()
  endif()
endforeach()

if(NOT state STREQUAL "outside")
  message(FATAL_ERROR "${RC_FILE}: a dialog block is not closed")
endif()

set(includes_text "")
foreach(inc IN LISTS INCLUDES)
  string(APPEND includes_text "#include \"${inc}\"\n")
endforeach()

set(content "// Generated from ${RC_FILE} by rc_dialogs.cmake; do not edit.
#include \"platform/winapi.h\"
${includes_text}
${body}static const PosixDialogTemplate kDialogs[] = {
${table}    {nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, 0},
};

extern \"C\" const PosixDialogTemplate *PosixResourceDialogs() { return kDialogs; }
")

# Rewritten only when it changes, so that an unrelated edit of the script
# rebuilds nothing.
if(EXISTS "${OUT_FILE}")
  file(READ "${OUT_FILE}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUT_FILE}" "${content}")
