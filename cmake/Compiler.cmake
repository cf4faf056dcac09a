# Flags shared by every target of the project, and the include scopes that
# keep the layers apart.

add_library(symbridge_options INTERFACE)
target_compile_options(symbridge_options INTERFACE -Wall -Wextra)
# The builds CI runs turn warnings into errors, so that a new one stops the
# change that brings it; a plain build with another compiler, whose warnings
# nobody has seen yet, still builds.
if(SYMBRIDGE_WERROR)
  target_compile_options(symbridge_options INTERFACE -Werror)
endif()

if(WIN32)
  # The 32-bit compiler enables SSE2 only when asked, and Windows enters our
  # callbacks (the dialog procedure) with a stack aligned to 4 bytes while GCC
  # assumes 16 for SSE code: realign in every function that needs it.
  target_compile_options(symbridge_options INTERFACE -msse2 -mstackrealign)
  # No MinGW runtime DLLs beside the program: only system DLLs are imported.
  target_link_options(symbridge_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# The fuzz build instruments every library for the fuzzer's coverage and
# both sanitizers, so that a finding points into our code and the fuzzer sees
# the branches it takes; only the fuzz targets link libFuzzer's main. It is a
# mode of the whole build, set here, so that what the products are compiled
# with never depends on which test folders are part of the build.
if(SYMBRIDGE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "the fuzz targets need clang's libFuzzer: configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  if(WIN32)
    message(FATAL_ERROR "the fuzz targets are built natively only")
  endif()
  target_compile_options(symbridge_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

if(SYMBRIDGE_SANITIZE OR SYMBRIDGE_FUZZ)
  target_compile_options(symbridge_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(symbridge_options INTERFACE -fsanitize=address,undefined)
endif()

# symbridge_link_runtimes_in(<program>)
# Links the C++ runtime into a program that is started once per conversion:
# that saves the dynamic loader's binding of its symbols at every start
# (0.8 ms of a run that reads a 12 MB listing in 19 ms). The C library stays
# shared: linked in, it would also save its loading (0.3 to 0.6 ms of such a
# run), but the package would then carry a copy of it under its own licence
# terms, and the system's fixes to it would reach the programs only with a
# new build of them. Windows links every runtime in anyway; the sanitizers
# need theirs shared; a toolchain without the static runtimes links as it is.
include(CheckLinkerFlag)
function(symbridge_link_runtimes_in target)
  if(WIN32 OR SYMBRIDGE_SANITIZE OR SYMBRIDGE_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  check_linker_flag(CXX -static-libstdc++ SYMBRIDGE_LINKS_STATIC_LIBSTDCXX)
  check_linker_flag(CXX -static-libgcc SYMBRIDGE_LINKS_STATIC_LIBGCC)
  if(SYMBRIDGE_LINKS_STATIC_LIBSTDCXX AND SYMBRIDGE_LINKS_STATIC_LIBGCC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# symbridge_include_scope(<target> <folder>)
# Gives <target>, and everything that links it, the headers of the source
# folder <folder> under their usual "<folder>/name.h" spelling, and nothing
# else of the tree: the scope is a directory of the build tree whose
# <folder>/ holds a link to each header and subfolder of that folder, but
# none to its internal/ subfolder. A library that includes a header of a
# layer it does not link (above it, or beside it), or another layer's
# internal header, fails to compile. The folder is listed again at every
# build, so that a header added to it is in the scope at once.
function(symbridge_include_scope target folder)
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  set(scope ${PROJECT_BINARY_DIR}/layer-scopes/${folder})
  file(MAKE_DIRECTORY ${scope}/${folder})
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*)
  set(wanted "")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${source}/${entry})
      if(NOT entry STREQUAL "internal")
        list(APPEND wanted ${entry})
      endif()
    elseif(entry MATCHES "\\.h$")
      list(APPEND wanted ${entry})
    endif()
  endforeach()
  # A link whose header was removed or moved goes with it.
  file(GLOB links RELATIVE ${scope}/${folder} ${scope}/${folder}/*)
  foreach(link IN LISTS links)
    if(NOT link IN_LIST wanted)
      file(REMOVE ${scope}/${folder}/${link})
    endif()
  endforeach()
  foreach(entry IN LISTS wanted)
    _symbridge_link(${source}/${entry} ${scope}/${folder}/${entry})
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${scope})
  else()
    target_include_directories(${target} PUBLIC ${scope})
  endif()
endfunction()

# symbridge_internal_headers(<target> <folder>)
# Gives <target> alone (the layer's own library, and the tests, benchmarks
# and fuzzers that hold its parts against each other) the headers of
# <folder>/internal/, spelled "<folder>/internal/name.h"; what links
# <target> does not get them.
function(symbridge_internal_headers target folder)
  set(scope ${PROJECT_BINARY_DIR}/layer-scopes/${folder}-internal)
  file(MAKE_DIRECTORY ${scope}/${folder})
  _symbridge_link(${PROJECT_SOURCE_DIR}/${folder}/internal ${scope}/${folder}/internal)
  target_include_directories(${target} PRIVATE ${scope})
endfunction()

function(_symbridge_link source link)
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${source} ${link} SYMBOLIC RESULT failed)
    if(failed)
      message(FATAL_ERROR "cannot create the include scope's link ${link} (${failed})")
    endif()
  endif()
endfunction()
