# Build helpers shared by every folder.

set(VELMORA_WARNINGS -Wall -Wextra)

function(velmora_apply_sanitizer kind)
  if(kind STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(kind STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT kind STREQUAL "")
    message(FATAL_ERROR "VELMORA_SANITIZE must be empty, 'address' or 'thread', not '${kind}'")
  endif()
  # With the sanitizers' instrumentation GCC's flow analysis reports bounds
  # and initialisation it cannot follow (checked reads of byte streams,
  # Boost.Signals2's optional group keys): known false positives. The plain
  # build keeps both warnings.
  if(NOT kind STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized -Wno-array-bounds)
  endif()
endfunction()

# velmora_include_root(NAME): the include root of the library NAME made in
# the current folder, <build>/include/<folder>, which holds one link,
# <folder> -> the source folder. It is added PUBLIC (INTERFACE for a library
# of headers only), so CMake hands it on along link edges only: a target
# finds "<folder>/x.h" when it is this library or links it, and a wrong-way
# include does not compile.
function(velmora_include_root name)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()

# velmora_library(NAME STATIC|SHARED SOURCES ... PUBLIC ... PRIVATE ...)
# A library of one folder; include paths start at the folder's name, and
# reach the libraries it links and no others.
function(velmora_library name kind)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES})
  velmora_include_root(${name})
  target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# velmora_plugin_library(NAME SOURCES ... PUBLIC ... PRIVATE ...)
# A subsystem of the plug-in: static, position independent, symbols hidden
# unless marked for export.
function(velmora_plugin_library name)
  velmora_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${name} PRIVATE VELMORA_BUILDING_PLUGIN)
endfunction()

# Every test has a time limit, so that a hung test fails instead of holding
# the run. Sanitizer builds run several times slower.
if(VELMORA_SANITIZE)
  set(VELMORA_TEST_TIMEOUT 300)
else()
  set(VELMORA_TEST_TIMEOUT 120)
endif()

# velmora_test(NAME SOURCES ... LIBS ... [PROPERTIES ...]): one GoogleTest
# executable; PROPERTIES (name value ...) go to each of its tests.
function(velmora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT ${VELMORA_TEST_TIMEOUT}
               ${ARG_PROPERTIES})
endfunction()
