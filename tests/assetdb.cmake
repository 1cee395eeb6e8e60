velmora_test(assetdb_test SOURCES assetdb_test.cc LIBS velmora_assetdb)
