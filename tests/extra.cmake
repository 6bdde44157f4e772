# The command-line tool: tests/cli_test.cpp runs the built binary end to end
# and reaches a few of its pieces directly.
if(TARGET ravlon_cli AND TARGET cli_test)
  target_compile_definitions(cli_test PRIVATE RAVLON_CLI_PATH="$<TARGET_FILE:ravlon_cli>")
  target_link_libraries(cli_test PRIVATE ravlon_cli_core)
  add_dependencies(cli_test ravlon_cli)
endif()
