# Installs the build into a fresh prefix and runs the installed command and
# library generator from there: the generator prints its usage, writes a
# library, and `velmora binarize` compiles it with the installed plug-in.
#
# cmake -DVELMORA_BINARY_DIR=... -DWORK_DIR=... -P app_install_test.cmake

foreach(required VELMORA_BINARY_DIR WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "app_install_test.cmake needs -D${required}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

# run(<out> <what> COMMAND...): runs it, fails unless it exits with 0.
function(run out what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE stdout
                  ERROR_VARIABLE stderr)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}): ${ARGN}\n${stdout}\n${stderr}")
  endif()
  set(${out} "${stdout}${stderr}" PARENT_SCOPE)
endfunction()

run(ignored "install" ${CMAKE_COMMAND} --install ${VELMORA_BINARY_DIR} --prefix ${prefix})

run(usage "generator --help" ${prefix}/bin/velmora_generate_library --help)
if(NOT usage MATCHES "^usage: .*velmora_generate_library OUT.json")
  message(FATAL_ERROR "velmora_generate_library --help printed no usage:\n${usage}")
endif()

run(ignored "generator" ${prefix}/bin/velmora_generate_library ${WORK_DIR}/lib.json 5 3)
# The dynamic linker's log names the plug-in that was loaded.
run(output "velmora binarize" ${CMAKE_COMMAND} -E env --unset=VELMORA_PLUGIN LD_DEBUG=files
    ${prefix}/bin/velmora binarize ${WORK_DIR}/lib.json --cache-root ${WORK_DIR}/cache)
if(NOT output MATCHES "5 compounds: 5 compiled")
  message(FATAL_ERROR "the installed velmora did not binarize the library:\n${output}")
endif()
string(REGEX MATCH "file=[^ ]*libvelmora_binarization.so[^;]*; +dynamically loaded" loaded
       "${output}")
if(NOT loaded MATCHES "^file=${prefix}/bin/../lib/")
  message(FATAL_ERROR "the installed velmora loaded another plug-in: ${loaded}")
endif()
