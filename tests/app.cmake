# End-to-end tests of the `velmora` command: each runs the built executable
# as a user would and reads what it prints.
foreach(suite app_cli_test app_binarize_test app_explain_test app_run_test app_inspect_test
              app_watch_test app_cache_test app_config_test
              app_trace_test app_remote_test app_remote_claims_test)
  velmora_test(${suite} SOURCES ${suite}.cc LIBS nlohmann_json::nlohmann_json Boost::filesystem)
  target_compile_definitions(${suite} PRIVATE
    VELMORA_CLI_PATH="$<TARGET_FILE:velmora>"
    VELMORA_EXAMPLE_LIBRARY="${PROJECT_SOURCE_DIR}/examples/small_library.json"
    VELMORA_CLI_GUIDE="${PROJECT_SOURCE_DIR}/docs/cli.md"
    VELMORA_GENERATOR_PATH="$<TARGET_FILE:velmora_generate_library>")
  add_dependencies(${suite} velmora velmora_binarization velmora_generate_library)
endforeach()
target_link_libraries(app_remote_test PRIVATE hiredis::hiredis)
target_link_libraries(app_remote_claims_test PRIVATE hiredis::hiredis)
# The escaping of input text the command prints, as a unit.
velmora_test(app_terminal_text_test SOURCES app_terminal_text_test.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/terminal_text.cc)
target_include_directories(app_terminal_text_test PRIVATE ${PROJECT_SOURCE_DIR}/apps)
# The command's binarization session, with the plug-in's subsystems linked
# in, for faults that only a test seam can cause.
velmora_test(app_session_test SOURCES app_session_test.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/binarization_session.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/message_text.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/miss_reason_text.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/command_error.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool)
target_include_directories(app_session_test PRIVATE ${PROJECT_SOURCE_DIR}/apps)
