# The command-line tool: tests/cli/.
if(TARGET ravlon_cli)
  add_subdirectory(cli)
endif()

# The installed package: its programs start from a fresh prefix without a
# library path, and the examples build against it with find_package and with
# pkg-config. Sanitizer builds are left out: their library needs the
# sanitizer's runtime in every program that links it.
if(NOT RAVLON_SANITIZE AND NOT WIN32)
  add_test(NAME InstalledPackage.ProgramsStartAndExamplesBuild
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check ${PROJECT_BINARY_DIR}
                   ${PROJECT_SOURCE_DIR}/examples ${CMAKE_CXX_COMPILER})
  set_tests_properties(InstalledPackage.ProgramsStartAndExamplesBuild PROPERTIES LABELS unit)
endif()

# The Windows zip: examples built against its CMake package run under wine.
if(WIN32)
  add_test(NAME WindowsPackage.ExamplesBuildAgainstTheZipAndRun
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_windows ${PROJECT_BINARY_DIR}
                   ${PROJECT_SOURCE_DIR}/examples ${CMAKE_TOOLCHAIN_FILE})
  set_tests_properties(WindowsPackage.ExamplesBuildAgainstTheZipAndRun PROPERTIES LABELS unit TIMEOUT 600)
endif()

# The simulator's library and the core library keep their symbols apart
# (read from the ELF libraries of a shared build).
if(BUILD_SHARED_LIBS AND NOT WIN32)
  add_test(NAME SimulatorLibrary.ExportsItsApiOnly
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/sim_exports/check $<TARGET_FILE:ravlon>
                   $<TARGET_FILE:ravlon_sim>)
  set_tests_properties(SimulatorLibrary.ExportsItsApiOnly PROPERTIES LABELS unit)
endif()
