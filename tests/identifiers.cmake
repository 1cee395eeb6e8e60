velmora_test(vusk_uid_test SOURCES vusk_uid_test.cc LIBS velmora_identifiers)
