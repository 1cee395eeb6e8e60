velmora_test(file_system_test SOURCES file_system_test.cc
  LIBS velmora_filesystem Boost::filesystem Threads::Threads)
