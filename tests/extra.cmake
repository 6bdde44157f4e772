# The command-line tool end to end: tests/cli/, one program per command group.
if(TARGET ravlon_cli)
  add_subdirectory(cli)
endif()

# The tests of what a user at a bench sees from the built tool.
foreach(tool_test tool_adapter_choice_test tool_fault_cleanup_test tool_set_points_test
                  tool_status_cell_test tool_blocks_test tool_messages_test)
  if(TARGET ravlon_cli AND TARGET ${tool_test})
    target_compile_definitions(${tool_test} PRIVATE RAVLON_CLI_PATH="$<TARGET_FILE:ravlon_cli>")
    add_dependencies(${tool_test} ravlon_cli)
  endif()
endforeach()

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

# The bring-up commands end to end on the simulator.
if(TARGET ravlon_cli AND TARGET cli_bringup_test)
  target_compile_definitions(cli_bringup_test PRIVATE RAVLON_CLI_PATH="$<TARGET_FILE:ravlon_cli>")
  target_link_libraries(cli_bringup_test PRIVATE ravlon_cli_core)
  add_dependencies(cli_bringup_test ravlon_cli)
endif()

# In-process tests of the tool's pieces on the simulator.
foreach(test_name cli_bus_probe_test cli_discovery_test cli_query_discovery_test tool_adapters_test)
  if(TARGET ravlon_cli_core AND TARGET ${test_name})
    target_compile_definitions(${test_name} PRIVATE RAVLON_CLI_CORE=1)
    target_link_libraries(${test_name} PRIVATE ravlon_cli_core)
  endif()
endforeach()
