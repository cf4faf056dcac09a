# What a user installs: the two programs and their documentation, by
# `cmake --install` and as packages made by CPack. The version is the one of
# project() in the top-level CMakeLists.txt, and only that one.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# README.txt of the Windows download, the user guide of README.md.
set(SYMBRIDGE_README_TXT ${PROJECT_BINARY_DIR}/README.txt)
add_custom_command(
  OUTPUT ${SYMBRIDGE_README_TXT}
  COMMAND ${CMAKE_COMMAND}
    -DREADME_MD=${PROJECT_SOURCE_DIR}/README.md
    -DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE
    -DOUT_FILE=${SYMBRIDGE_README_TXT}
    -DVERSION=${PROJECT_VERSION}
    -P ${PROJECT_SOURCE_DIR}/cmake/ReadmeTxt.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/ReadmeTxt.cmake
  COMMENT "README.txt from the user guide of README.md"
  VERBATIM)
add_custom_target(symbridge_readme ALL DEPENDS ${SYMBRIDGE_README_TXT})

if(WIN32)
  # The download is one folder: the programs beside their documents.
  install(TARGETS symbridge_app symbridge-cli RUNTIME DESTINATION .)
  install(FILES ${SYMBRIDGE_README_TXT} DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/Symbridge.cmake DESTINATION cmake)
  # find_package(Symbridge) with the unpacked folder in CMAKE_PREFIX_PATH
  # looks in its cmake/ folder.
  set(config_dir cmake)
  set(SYMBRIDGE_CONFIG_CLI symbridge-cli${CMAKE_EXECUTABLE_SUFFIX})
  set(SYMBRIDGE_CONFIG_MODULE cmake/Symbridge.cmake)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Symbridge)
  set(CPACK_PACKAGE_FILE_NAME "Symbridge-${PROJECT_VERSION}-win32")
else()
  install(TARGETS symbridge_app symbridge-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A manual page for each program.
  foreach(page symbridge-cli.1 symbridge.1)
    configure_file(${PROJECT_SOURCE_DIR}/docs/${page} ${PROJECT_BINARY_DIR}/${page} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/symbridge RENAME copyright)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/Symbridge.cmake DESTINATION ${CMAKE_INSTALL_DATADIR}/symbridge/cmake)
  # lib/cmake/ is where find_package looks under every prefix (/usr from the
  # .deb); not the multiarch folder, as the program serves every architecture.
  set(config_dir lib/cmake/Symbridge)
  set(SYMBRIDGE_CONFIG_CLI ${CMAKE_INSTALL_BINDIR}/symbridge-cli${CMAKE_EXECUTABLE_SUFFIX})
  set(SYMBRIDGE_CONFIG_MODULE ${CMAKE_INSTALL_DATADIR}/symbridge/cmake/Symbridge.cmake)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME symbridge)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

# The package configuration: its paths are relative to the installed
# folder, so the same file serves `cmake --install`, the .deb and the zip.
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/SymbridgeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/SymbridgeConfig.cmake
  INSTALL_DESTINATION ${config_dir}
  PATH_VARS SYMBRIDGE_CONFIG_CLI SYMBRIDGE_CONFIG_MODULE
  NO_CHECK_REQUIRED_COMPONENTS_MACRO)
# A program, not a library: a 64-bit project may use the 32-bit download.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SymbridgeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/SymbridgeConfig.cmake ${PROJECT_BINARY_DIR}/SymbridgeConfigVersion.cmake
  DESTINATION ${config_dir})

set(CPACK_PACKAGE_VENDOR "The Symbridge developers")
set(CPACK_PACKAGE_CONTACT "The Symbridge developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lets MASM code call C++ functions by their plain names")
set(CPACK_PACKAGE_DESCRIPTION
  "Symbridge converts a MASM include file of PROTO lines into an include whose prototypes name the decorated C++ symbols, each with a TEXTEQU (or an ALIAS) that keeps the plain name, for x86 and x64. It reads the C++ code's COFF object or library (a static library or a DLL's import library) itself, or the DUMPBIN /HEADERS listing of one; either input may come from standard input. symbridge-cli is the command line for builds, symbridge the same conversion as a dialog in the terminal.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
