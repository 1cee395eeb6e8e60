# Installs the SDK from the build tree into a fresh prefix, configures and
# builds examples/sdk against that prefix alone, and runs the example's host
# test, which loads the installed plug-in and the module into one process.
#
# cmake -DVELMORA_BINARY_DIR=... -DSOURCE_DIR=... -DEXAMPLE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#       -DCXX=... [-DSANITIZE_FLAGS="-fsanitize=..."] -P sdk_module_test.cmake

foreach(required VELMORA_BINARY_DIR SOURCE_DIR EXAMPLE_DIR WORK_DIR GENERATOR CXX)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "sdk_module_test.cmake needs -D${required}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}): ${ARGN}")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install ${VELMORA_BINARY_DIR} --prefix ${prefix} --component sdk)

# Only the prefix: no package registry, no system-wide velmora.
run("configure" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run("build" ${CMAKE_COMMAND} --build ${build})

# What the example compiled against and linked to came from the prefix: the
# package was found there, and no path into the source tree was used.
file(STRINGS ${build}/CMakeCache.txt found REGEX "^velmora_DIR:[A-Z]+=")
if(NOT found STREQUAL "velmora_DIR:PATH=${prefix}/lib/cmake/velmora")
  message(FATAL_ERROR "examples/sdk found the package elsewhere: ${found}")
endif()
file(GLOB_RECURSE rule_files ${build}/build.ninja ${build}/*.make)
set(rules "")
foreach(rule_file ${rule_files})
  file(READ ${rule_file} text)
  string(APPEND rules "${text}")
endforeach()
foreach(tree ${SOURCE_DIR}/src ${SOURCE_DIR}/platform)
  string(FIND "${rules}" "${tree}" used)
  if(NOT used EQUAL -1)
    message(FATAL_ERROR "examples/sdk was built with a path into ${tree}")
  endif()
endforeach()

run("host test" ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure)
