# The SDK: what `cmake --install` puts under the prefix so that a module can
# add a kind of binarization of its own against the installed plug-in.
#
#   include/velmora/<folder>/*.h   the framework contracts, VuskUID, the
#                                  exported classes' headers and the
#                                  stand-ins' headers (include paths start
#                                  at include/velmora, as in the tree)
#   lib/libvelmora_*.so            the plug-in and the stand-in libraries
#   lib/cmake/velmora/             velmoraConfig.cmake and the targets
#
# Targets of the package: velmora::binarization (the plug-in), velmora::host,
# velmora::assetdb, velmora::datamodel, velmora::compiler (the stand-ins) and
# velmora::sdk, which links them all: a module needs only velmora::sdk.
#
# The static libraries velmora_identifiers (VuskUID) and velmora_framework
# (the options records) are not installed: the plug-in exports their code,
# and the installed targets carry their headers only.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELMORA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
set(VELMORA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)

# Public headers, by folder. The exported classes' headers, and the headers
# they include, are listed one by one; the contracts and the stand-ins go
# whole.
function(velmora_install_headers folder)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND ${PROJECT_SOURCE_DIR}/${folder}/)
    set(headers ${ARG_FILES})
  else()
    file(GLOB headers ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  endif()
  get_filename_component(name ${folder} NAME)
  install(FILES ${headers} DESTINATION ${VELMORA_INSTALL_INCLUDEDIR}/${name} COMPONENT sdk)
endfunction()

velmora_install_headers(src/framework)
install(FILES ${PROJECT_BINARY_DIR}/generated/framework/framework/sdk_version.h
  DESTINATION ${VELMORA_INSTALL_INCLUDEDIR}/framework COMPONENT sdk)
velmora_install_headers(src/identifiers)
velmora_install_headers(src/results FILES base_binarization.h binarization_messages.h binarized_block.h)
velmora_install_headers(src/assets FILES item_library_asset.h)
velmora_install_headers(src/tasks FILES compilation_context.h binarization_task.h)
velmora_install_headers(src/tracking FILES tracked_asset.h binarization_handle.h status_signal.h)
foreach(component host assetdb datamodel compiler)
  velmora_install_headers(platform/${component})
endforeach()

# One target for a module to link.
add_library(velmora_sdk INTERFACE)
target_link_libraries(velmora_sdk INTERFACE
  velmora_binarization velmora_host velmora_assetdb velmora_datamodel velmora_compiler)
add_library(velmora::sdk ALIAS velmora_sdk)

set(VELMORA_INSTALLED_LIBRARIES
  velmora_host velmora_assetdb velmora_datamodel velmora_compiler velmora_binarization)
foreach(target ${VELMORA_INSTALLED_LIBRARIES})
  string(REPLACE "velmora_" "" exported ${target})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${VELMORA_INSTALL_INCLUDEDIR}>)
  # Installed side by side: each finds the others (and the plug-in, loaded
  # with dlopen, finds the stand-ins) through its own folder.
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported} INSTALL_RPATH "$ORIGIN")
endforeach()
set_target_properties(velmora_sdk PROPERTIES EXPORT_NAME sdk)

install(TARGETS ${VELMORA_INSTALLED_LIBRARIES} velmora_sdk
  EXPORT velmoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk
  INCLUDES DESTINATION ${VELMORA_INSTALL_INCLUDEDIR})
install(EXPORT velmoraTargets
  NAMESPACE velmora::
  DESTINATION ${VELMORA_INSTALL_CMAKEDIR}
  COMPONENT sdk)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velmoraConfig.cmake
  INSTALL_DESTINATION ${VELMORA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmoraConfig.cmake
              ${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
  DESTINATION ${VELMORA_INSTALL_CMAKEDIR}
  COMPONENT sdk)
