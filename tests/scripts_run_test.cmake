# scripts/run with a build that fails: the build's own output (the compiler
# errors ninja prints on standard output) is shown, and scripts/run fails.
# Runs a copy of scripts/run beside a scripts/build that only fails.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P scripts_run_test.cmake

foreach(required SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "scripts_run_test.cmake needs -D${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/scripts)
file(COPY ${SOURCE_DIR}/scripts/run DESTINATION ${WORK_DIR}/scripts)
file(WRITE ${WORK_DIR}/scripts/build
     "#!/usr/bin/env bash\necho 'FAILED: src/broken.cc.o'\necho \"broken.cc:3:1: error: 'x' was not declared\"\nexit 1\n")
file(CHMOD ${WORK_DIR}/scripts/build PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

execute_process(COMMAND ${WORK_DIR}/scripts/run RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "scripts/run succeeded although the build failed:\n${out}${err}")
endif()
if(NOT out MATCHES "broken.cc:3:1: error: 'x' was not declared")
  message(FATAL_ERROR "scripts/run did not show the build's output:\n${out}\n---\n${err}")
endif()
if(NOT err MATCHES "the build failed")
  message(FATAL_ERROR "scripts/run did not say that the build failed:\n${err}")
endif()
