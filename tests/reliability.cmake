# Reliability: the randomised soak (scripts/soak runs it long), fault
# injection and hostile input. The fuzz targets live in tests/fuzz.
velmora_test(soak_test SOURCES soak/soak_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool nlohmann_json::nlohmann_json
       Boost::filesystem)
velmora_test(fault_context_test SOURCES fault_context_test.cc
  LIBS velmora_graph velmora_tracking Boost::filesystem)
velmora_test(fault_handle_test SOURCES fault_handle_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool)
velmora_test(hostile_input_test SOURCES hostile_input_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool Boost::filesystem)
velmora_test(hostile_library_file_test SOURCES hostile_library_file_test.cc LIBS velmora_datamodel)
velmora_test(fault_cache_test SOURCES fault_cache_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool Boost::filesystem)
velmora_test(fault_memory_test SOURCES fault_memory_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool Boost::filesystem)
velmora_test(fault_library_file_test SOURCES fault_library_file_test.cc
  LIBS velmora_datamodel Boost::filesystem Threads::Threads)
# Faults and hostile input across processes, through the velmora command.
if(VELMORA_BUILD_APPS AND TARGET velmora)
  foreach(suite fault_process_test hostile_command_test)
    velmora_test(${suite} SOURCES ${suite}.cc LIBS nlohmann_json::nlohmann_json Boost::filesystem)
    target_compile_definitions(${suite} PRIVATE
      VELMORA_CLI_PATH="$<TARGET_FILE:velmora>"
      VELMORA_GENERATOR_PATH="$<TARGET_FILE:velmora_generate_library>"
      VELMORA_EXAMPLE_LIBRARY="${PROJECT_SOURCE_DIR}/examples/small_library.json"
      VELMORA_SANITIZED=$<BOOL:${VELMORA_SANITIZE}>)
    add_dependencies(${suite} velmora velmora_binarization velmora_generate_library)
  endforeach()
endif()
