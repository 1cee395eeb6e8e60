velmora_test(tracked_asset_test SOURCES tracked_asset_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool)
velmora_test(binarization_events_test SOURCES binarization_events_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool Boost::filesystem)
velmora_test(binary_cache_test SOURCES binary_cache_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool Boost::filesystem)
velmora_test(binarization_manager_test SOURCES binarization_manager_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool)
velmora_test(explanation_record_test SOURCES explanation_record_test.cc
  LIBS velmora_tracking velmora_assetdb velmora_results)
velmora_test(explanation_record_queue_test SOURCES explanation_record_queue_test.cc
  LIBS velmora_tracking Boost::filesystem)
velmora_test(miss_reason_test SOURCES miss_reason_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool Boost::filesystem)
velmora_test(cache_upkeep_test SOURCES cache_upkeep_test.cc
  LIBS velmora_tracking velmora_results Boost::filesystem Threads::Threads)
velmora_test(cache_admin_test SOURCES cache_admin_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool velmora_results Boost::filesystem)
velmora_test(compile_claims_test SOURCES compile_claims_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool velmora_results Boost::filesystem
       Threads::Threads)
velmora_test(cache_file_writer_test SOURCES cache_file_writer_test.cc
  LIBS velmora_graph velmora_tracking velmora_threadpool Boost::filesystem hiredis::hiredis
       Threads::Threads)
