# Flags shared by every target of the project.

add_library(symbridge_options INTERFACE)
target_include_directories(symbridge_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(symbridge_options INTERFACE -Wall -Wextra)

if(WIN32)
  # The 32-bit compiler enables SSE2 only when asked, and Windows enters our
  # callbacks (the dialog procedure) with a stack aligned to 4 bytes while GCC
  # assumes 16 for SSE code: realign in every function that needs it.
  target_compile_options(symbridge_options INTERFACE -msse2 -mstackrealign)
  # No MinGW runtime DLLs beside the program: only system DLLs are imported.
  target_link_options(symbridge_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

if(SYMBRIDGE_SANITIZE)
  target_compile_options(symbridge_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(symbridge_options INTERFACE -fsanitize=address,undefined)
endif()
