velmora_test(item_library_asset_test SOURCES item_library_asset_test.cc LIBS velmora_assets Boost::filesystem)
velmora_test(closure_stamp_gatherer_test SOURCES closure_stamp_gatherer_test.cc LIBS velmora_assets
             Boost::filesystem)
