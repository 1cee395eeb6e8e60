velmora_test(remote_tier_test SOURCES remote_tier_test.cc
  LIBS velmora_remote hiredis::hiredis Boost::filesystem)
velmora_test(remote_claims_test SOURCES remote_claims_test.cc
  LIBS velmora_remote hiredis::hiredis Boost::filesystem)
