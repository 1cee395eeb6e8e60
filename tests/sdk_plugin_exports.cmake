# The plug-in's dynamic symbol table: zebPluginRegister and the exported
# classes are there, the internal classes and template noise are not.
#
# cmake -DPLUGIN=<libvelmora_binarization.so> -DNM=<nm> -P sdk_plugin_exports.cmake

execute_process(COMMAND ${NM} -D --defined-only -C ${PLUGIN}
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()
string(REGEX REPLACE "\n$" "" table "${table}")
string(REPLACE "\n" ";" symbols "${table}")
list(LENGTH symbols count)
message(STATUS "${PLUGIN} exports ${count} symbols")

# matching(<out> <INCLUDE|EXCLUDE> <regex>): the symbols that match (or not).
function(matching out mode regex)
  set(found ${symbols})
  list(FILTER found ${mode} REGEX "${regex}")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(failures "")
foreach(wanted
    " zebPluginRegister"
    " zebPluginVersion"
    "ondrel::compiler::CBaseBinarization::"
    "vtable for ondrel::compiler::CBaseBinarization$"
    "ondrel::compiler::CBinarizedBlock::CloneFrom"
    "ondrel::compiler::CBinarizationMessages::Report"
    "ondrel::compiler::CBaseCompilationContext::kEmptyCompilationContext"
    "typeinfo for ondrel::compiler::CBaseCompilationContext$"
    "ondrel::compiler::CAsyncBinarizationContext::CAsyncBinarizationContext"
    "ondrel::compiler::CItemLibraryAsset::SetFrom"
    "non-virtual thunk to ondrel::compiler::CItemLibraryAsset::"
    "typeinfo for ondrel::compiler::CBaseBinarizationTask$"
    "ondrel::compiler::CBaseBinarizationTask::OnUIPreExecute"
    "typeinfo for ondrel::compiler::CTrackedAsset$"
    "ondrel::compiler::CBinarizationHandle::"
    "VuskUID::GetStr"
    "VuskUID::IsUID"
    "typeinfo for kesh::fwk::IBinarizationFactory$")
  matching(hits INCLUDE "${wanted}")
  if(NOT hits)
    string(APPEND failures "  missing: ${wanted}\n")
  endif()
endforeach()

# Everything exported belongs to the exported classes, VuskUID, the kesh
# interfaces and records, or the entry: no std or Boost template, no data
# model type (their home is libvelmora_datamodel.so).
set(owner "^[0-9a-f]+ [A-Za-z] ((typeinfo|typeinfo name|vtable) for |(non-)?virtual thunk to )?")
matching(strangers EXCLUDE
  "${owner}(ondrel::compiler::|kesh::|VuskUID|operator==\\(VuskUID|zebPluginRegister|zebPluginVersion)")
foreach(stranger ${strangers})
  string(APPEND failures "  not ours: ${stranger}\n")
endforeach()

# No internal class of any subsystem.
foreach(internal
    "CThreadPool" "CWorkerThread" "CTestClient" "CTestForever" "CTestTask" "CLoadGenerator"
    "CBinarizationManager" "CGraphBinarization" "COndrelCode" "OndrelBinarizationFactory"
    "CBinarizationClosureItemLibraryCompoundAsset" "EncodeItemNameForFile" "CreateThreadPool"
    "CreateBinarizationManager")
  matching(hits INCLUDE "${owner}ondrel::compiler::${internal}")
  foreach(hit ${hits})
    string(APPEND failures "  internal: ${hit}\n")
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "dynamic symbols of ${PLUGIN}:\n${failures}")
endif()
