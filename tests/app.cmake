# End-to-end tests of the `velmora` command: each runs the built executable
# as a user would and reads what it prints.
foreach(suite app_cli_test app_binarize_test app_explain_test app_run_test app_inspect_test
              app_watch_test)
  velmora_test(${suite} SOURCES ${suite}.cc LIBS nlohmann_json::nlohmann_json Boost::filesystem)
  target_compile_definitions(${suite} PRIVATE
    VELMORA_CLI_PATH="$<TARGET_FILE:velmora>"
    VELMORA_EXAMPLE_LIBRARY="${PROJECT_SOURCE_DIR}/examples/small_library.json"
    VELMORA_GENERATOR_PATH="$<TARGET_FILE:velmora_generate_library>")
  add_dependencies(${suite} velmora velmora_binarization velmora_generate_library)
endforeach()
