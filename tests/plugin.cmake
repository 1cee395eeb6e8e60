velmora_test(plugin_loader_test SOURCES plugin_loader_test.cc LIBS velmora_host velmora_framework velmora_datamodel ${CMAKE_DL_LIBS})
target_compile_definitions(plugin_loader_test PRIVATE
  VELMORA_PLUGIN_PATH="$<TARGET_FILE:velmora_binarization>")
add_dependencies(plugin_loader_test velmora_binarization)
