# The zip a Windows user unzips (cpack in the build tree): bin/ with
# ravlon.dll, ravlon_sim.dll, ravlon.exe and the compiler's runtime DLLs;
# lib/ with the import libraries and the CMake package; include/ with the
# C++ and C headers; README-windows.txt at the top.
install(FILES ${PROJECT_SOURCE_DIR}/docs/README-windows.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ravlon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ravlon-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Every component in the one zip: the library and the simulator.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
