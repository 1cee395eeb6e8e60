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
  ${PROJECT_SOURCE_DIR}/apps/velmora/kept_until_exit.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool)
target_include_directories(app_session_test PRIVATE ${PROJECT_SOURCE_DIR}/apps)
# The progress line, as a unit, with a clock of the test's own.
velmora_test(app_progress_printer_test SOURCES app_progress_printer_test.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/progress_printer.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/message_report.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/message_text.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/miss_reason_text.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/terminal_text.cc
  LIBS velmora_framework velmora_datamodel)
target_include_directories(app_progress_printer_test PRIVATE ${PROJECT_SOURCE_DIR}/apps)
# How messages name items, as a unit.
velmora_test(app_message_text_test SOURCES app_message_text_test.cc
  ${PROJECT_SOURCE_DIR}/apps/velmora/message_text.cc
  LIBS velmora_framework velmora_datamodel)
target_include_directories(app_message_text_test PRIVATE ${PROJECT_SOURCE_DIR}/apps)
# Modules for app_cli_test that register nothing: one of this SDK, and those
# the command must refuse: one built for the next minor version of the SDK,
# one that states no version, one whose registration fails.
add_library(app_module_current_sdk MODULE fake_module.cc)
target_compile_definitions(app_module_current_sdk PRIVATE
  FAKE_MODULE_SDK_VERSION=VELMORA_SDK_VERSION)
add_library(app_module_next_sdk MODULE fake_module.cc)
target_compile_definitions(app_module_next_sdk PRIVATE
  FAKE_MODULE_SDK_VERSION=VELMORA_SDK_VERSION+100)
add_library(app_module_without_version MODULE fake_module.cc)
add_library(app_module_refusing MODULE fake_module.cc)
target_compile_definitions(app_module_refusing PRIVATE
  FAKE_MODULE_SDK_VERSION=VELMORA_SDK_VERSION FAKE_MODULE_REFUSES)
foreach(module app_module_current_sdk app_module_next_sdk app_module_without_version
               app_module_refusing)
  target_link_libraries(${module} PRIVATE velmora_framework)
  target_compile_options(${module} PRIVATE ${VELMORA_WARNINGS})
  add_dependencies(app_cli_test ${module})
endforeach()
target_compile_definitions(app_cli_test PRIVATE
  VELMORA_MODULE_CURRENT_SDK="$<TARGET_FILE:app_module_current_sdk>"
  VELMORA_MODULE_REFUSING="$<TARGET_FILE:app_module_refusing>"
  VELMORA_MODULE_NEXT_SDK="$<TARGET_FILE:app_module_next_sdk>"
  VELMORA_MODULE_WITHOUT_VERSION="$<TARGET_FILE:app_module_without_version>"
  VELMORA_NOT_A_MODULE="$<TARGET_FILE:velmora_host>")
# The value-text module of examples/sdk, built against the installed SDK by
# sdk.module_against_installed_sdk, loaded by the command.
velmora_test(app_module_test SOURCES app_module_test.cc
  LIBS nlohmann_json::nlohmann_json Boost::filesystem
  PROPERTIES FIXTURES_REQUIRED velmora_sdk_module)
target_compile_definitions(app_module_test PRIVATE
  VELMORA_CLI_PATH="$<TARGET_FILE:velmora>"
  VELMORA_EXAMPLE_LIBRARY="${PROJECT_SOURCE_DIR}/examples/small_library.json"
  VELMORA_SDK_PLUGIN="${VELMORA_SDK_TEST_PREFIX}/lib/libvelmora_binarization.so"
  VELMORA_SDK_MODULE="${VELMORA_SDK_TEST_MODULE}"
  VELMORA_GENERATOR_PATH="$<TARGET_FILE:velmora_generate_library>")
add_dependencies(app_module_test velmora velmora_binarization velmora_generate_library)
# The command and the generator as installed.
add_test(NAME app.installed_tool
  COMMAND ${CMAKE_COMMAND} -DVELMORA_BINARY_DIR=${PROJECT_BINARY_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/app_install_test
          -P ${CMAKE_CURRENT_SOURCE_DIR}/app_install_test.cmake)
set_tests_properties(app.installed_tool PROPERTIES TIMEOUT ${VELMORA_TEST_TIMEOUT})
# scripts/run when the build fails.
add_test(NAME app.scripts_run_shows_a_failed_build
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/scripts_run_test
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts_run_test.cmake)
set_tests_properties(app.scripts_run_shows_a_failed_build PROPERTIES TIMEOUT ${VELMORA_TEST_TIMEOUT})
