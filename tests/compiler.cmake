velmora_test(compiler_test SOURCES compiler_test.cc LIBS velmora_compiler Boost::thread)
velmora_test(vm_test SOURCES vm_test.cc LIBS velmora_compiler)
