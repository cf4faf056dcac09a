# One include, compiled as a source of a layer's library would compile it:
# with that library's include directories, nothing more. Run by ctest:
#
#   cmake -DCOMPILER=<c++> -DSTD=<flag> -DDIRS=<dir;...> -DHEADER=<name>
#         -DEXPECT=compiles|not-found -DPROBE=<source to write> -P include_probe.cmake
#
# not-found passes only when the compiler names HEADER as not found, so that
# a probe that fails for any other reason fails the test.
file(WRITE ${PROBE} "#include \"${HEADER}\"\n")
set(args ${STD} -fsyntax-only)
foreach(dir IN LISTS DIRS)
  list(APPEND args -I${dir})
endforeach()
execute_process(COMMAND ${COMPILER} ${args} ${PROBE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REPLACE "." "\\." pattern "${HEADER}")
if(EXPECT STREQUAL "compiles")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "#include \"${HEADER}\" should compile:\n${out}")
  endif()
elseif(EXPECT STREQUAL "not-found")
  if(status EQUAL 0)
    message(FATAL_ERROR "#include \"${HEADER}\" compiled: the include scope reaches it")
  elseif(NOT out MATCHES "'?${pattern}'?:? (No such file or directory|file not found)")
    message(FATAL_ERROR "#include \"${HEADER}\" failed, but not for want of the header:\n${out}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is compiles or not-found, not '${EXPECT}'")
endif()
