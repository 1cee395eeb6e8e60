/*
 * Pairs a master library accessor with a slave and, for graph compiles, works out at construction
 * which master changes the next compile has to apply. Both derived classes pass the base their
 * master and a type pointer, then ask that master for the slave. The graph context may fetch a
 * change set at once; from then on SetPendingChanges is the one place that replaces or frees it.
 */
#include "tasks/compilation_context.h"

#include "assets/closure_stamp_gatherer.h"

namespace ondrel {
namespace compiler {

const char* const CBaseCompilationContext::kEmptyCompilationContext = "Empty Compilation Context";
const char* const CGraphBinarizationContext::kOndrelCompilationContext =
    "Ondrel Compilation Context";

CBaseCompilationContext::CBaseCompilationContext(
    ondrel::datamodel::MasterItemLibraryAccessor& master, const char* type)
    : m_type(type) {
  m_master = master;
}

CBaseCompilationContext::CBaseCompilationContext(const CBaseCompilationContext& other)
    : m_type(other.m_type) {
  m_master.CopyFromOtherBaseAccessor(other.m_master);
}

CBaseCompilationContext& CBaseCompilationContext::operator=(const CBaseCompilationContext& other) {
  m_master = other.m_master;
  m_type = other.m_type;
  return *this;
}

bool CBaseCompilationContext::SupportsType(const char* type) { return type == m_type; }

CAsyncBinarizationContext::CAsyncBinarizationContext(
    ondrel::datamodel::MasterItemLibraryAccessor& master)
    : CBaseCompilationContext(master, kEmptyCompilationContext) {
  m_slave = master.CreateSlave();
}

CAsyncBinarizationContext::CAsyncBinarizationContext(const CAsyncBinarizationContext& other)
    : CBaseCompilationContext(other) {
  m_slave.CopyFromOtherBaseAccessor(other.m_slave);
}

CAsyncBinarizationContext& CAsyncBinarizationContext::operator=(
    const CAsyncBinarizationContext& other) {
  CBaseCompilationContext::operator=(other);
  m_slave = other.m_slave;
  return *this;
}

CGraphBinarizationContext::CGraphBinarizationContext(
    ondrel::datamodel::MasterItemLibraryAccessor& master,
    const kesh::fwk::CDBVersionNumber& version)
    : CBaseCompilationContext(master, kOndrelCompilationContext),
      m_version(version),
      m_stampGatherer(std::make_unique<CClosureStampGatherer>()) {
  m_slave = master.CreateSlave();
  const std::uint64_t synced = master.GetSyncVersion();
  // A generation above 0 asks for changes whatever the counter says. In generation 0 the counters
  // decide: synced 9 and counter 12 fetch the changes from 9 to 12, while synced 12 and counter 12
  // leave the pending changes null.
  const bool ahead =
      version.m_generation > 0 || (version.m_generation == 0 && synced < version.m_counter);
  if (version.m_isValid && ahead) m_pendingChanges = master.GetChanges(synced, version.m_counter);
}

// Defined here because destroying m_stampGatherer needs the complete CClosureStampGatherer, which
// the header only declares.
CGraphBinarizationContext::~CGraphBinarizationContext() { SetPendingChanges(nullptr); }

void CGraphBinarizationContext::SetPendingChanges(ondrel::datamodel::ChangeSet* changes) {
  // Setting the pointer already held must not free it, or the context would keep a dangling change
  // set.
  if (m_pendingChanges != changes) delete m_pendingChanges;
  m_pendingChanges = changes;
}

}  // namespace compiler
}  // namespace ondrel
