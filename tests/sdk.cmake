# The SDK seen from outside: the plug-in's dynamic symbols, and a module
# built against an installed SDK alone and loaded next to the plug-in.

add_test(NAME sdk.plugin_exports
  COMMAND ${CMAKE_COMMAND} -DPLUGIN=$<TARGET_FILE:velmora_binarization> -DNM=${CMAKE_NM}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/sdk_plugin_exports.cmake)
set_tests_properties(sdk.plugin_exports PROPERTIES TIMEOUT ${VELMORA_TEST_TIMEOUT})

# The nested build uses the same sanitizer as this build: its host loads the
# installed (instrumented) plug-in, so host and module are instrumented too.
set(sdk_sanitize_flags "")
if(VELMORA_SANITIZE STREQUAL "thread")
  set(sdk_sanitize_flags "-fsanitize=thread -fno-omit-frame-pointer")
elseif(VELMORA_SANITIZE STREQUAL "address")
  set(sdk_sanitize_flags "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
endif()
add_test(NAME sdk.module_against_installed_sdk
  COMMAND ${CMAKE_COMMAND}
          -DVELMORA_BINARY_DIR=${PROJECT_BINARY_DIR}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DEXAMPLE_DIR=${PROJECT_SOURCE_DIR}/examples/sdk
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/sdk_module_test
          -DGENERATOR=${CMAKE_GENERATOR}
          -DCXX=${CMAKE_CXX_COMPILER}
          "-DSANITIZE_FLAGS=${sdk_sanitize_flags}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/sdk_module_test.cmake)
# Builds a project of its own: give it time, and keep it alone.
# Its prefix and module are what the command's module tests load
# (app_module_test).
set_tests_properties(sdk.module_against_installed_sdk PROPERTIES TIMEOUT 900 RUN_SERIAL ON
  FIXTURES_SETUP velmora_sdk_module)
set(VELMORA_SDK_TEST_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/sdk_module_test/prefix)
set(VELMORA_SDK_TEST_MODULE ${CMAKE_CURRENT_BINARY_DIR}/sdk_module_test/build/velmora_value_text.so)
