# The SDK seen from outside: the plug-in's dynamic symbols, and a module
# built against an installed SDK alone and loaded next to the plug-in.

add_test(NAME sdk.plugin_exports
  COMMAND ${CMAKE_COMMAND} -DPLUGIN=$<TARGET_FILE:velmora_binarization> -DNM=${CMAKE_NM}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/sdk_plugin_exports.cmake)

# The nested build compiles examples/sdk with the plain toolchain against the
# installed plug-in; a sanitizer build's plug-in needs its runtime in the
# host, which the example does not add, so there the test reports a skip.
if(VELMORA_SANITIZE)
  add_test(NAME sdk.module_against_installed_sdk
    COMMAND ${CMAKE_COMMAND} -E echo
            "SKIPPED: the module build runs without VELMORA_SANITIZE only")
  set_tests_properties(sdk.module_against_installed_sdk PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
else()
  add_test(NAME sdk.module_against_installed_sdk
    COMMAND ${CMAKE_COMMAND}
            -DVELMORA_BINARY_DIR=${PROJECT_BINARY_DIR}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DEXAMPLE_DIR=${PROJECT_SOURCE_DIR}/examples/sdk
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/sdk_module_test
            -DGENERATOR=${CMAKE_GENERATOR}
            -DCXX=${CMAKE_CXX_COMPILER}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/sdk_module_test.cmake)
  # Builds a project of its own: give it time, and keep it alone.
  set_tests_properties(sdk.module_against_installed_sdk PROPERTIES TIMEOUT 900 RUN_SERIAL ON)
endif()
