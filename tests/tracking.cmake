velmora_test(tracked_asset_test SOURCES tracked_asset_test.cc
  LIBS velmora_tracking velmora_threadpool)
velmora_test(binary_cache_test SOURCES binary_cache_test.cc
  LIBS velmora_tracking velmora_threadpool Boost::filesystem)
velmora_test(binarization_manager_test SOURCES binarization_manager_test.cc
  LIBS velmora_tracking velmora_threadpool)
