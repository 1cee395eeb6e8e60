#pragma once

// Compilation contexts. A compile runs on a worker thread and reads a slave
// copy of the user's (master) library, which is brought up to date before
// each compile. A context holds that pair for one master library, with what
// the next compile must do first to bring the slave up to date.
//
// The manager keeps idle contexts in its pool, keyed by master library; the
// graph factory takes one out (or makes one) for a task, which holds it from
// its step before execution to its step after execution, also on the worker
// that compiles. A context is used by one task at a time and has no lock.

#include <memory>

#include "datamodel/accessors.h"
#include "datamodel/change_set.h"
#include "framework/binarization_factory.h"
#include "framework/binarization_records.h"
#include "framework/export.h"

namespace ondrel {
namespace compiler {

class CClosureStampGatherer;

class VELMORA_EXPORT CBaseCompilationContext : public kesh::fwk::IBinarizationContext {
 public:
  // The type of contexts that only pair a master with a slave.
  static const char* const kEmptyCompilationContext;

  CBaseCompilationContext(ondrel::datamodel::MasterItemLibraryAccessor& master, const char* type);
  CBaseCompilationContext(const CBaseCompilationContext& other);
  CBaseCompilationContext& operator=(const CBaseCompilationContext& other);
  ~CBaseCompilationContext() override = default;

  // True only for the very type pointer the context was made with.
  bool SupportsType(const char* type) override;

  const ondrel::datamodel::MasterItemLibraryAccessor& GetMaster() const override {
    return m_master;
  }
  ondrel::datamodel::MasterItemLibraryAccessor& GetMaster() { return m_master; }

 private:
  ondrel::datamodel::MasterItemLibraryAccessor m_master;
  const char* m_type;
};

// A master with a slave made from it; for other kinds of binarization.
class VELMORA_EXPORT CAsyncBinarizationContext : public CBaseCompilationContext {
 public:
  explicit CAsyncBinarizationContext(ondrel::datamodel::MasterItemLibraryAccessor& master);
  CAsyncBinarizationContext(const CAsyncBinarizationContext& other);
  CAsyncBinarizationContext& operator=(const CAsyncBinarizationContext& other);
  ~CAsyncBinarizationContext() override = default;

  ondrel::datamodel::SlaveItemLibraryAccessor& GetSlave() { return m_slave; }

 private:
  ondrel::datamodel::SlaveItemLibraryAccessor m_slave;
};

// The context of graph compiles: the slave, the master version it is meant
// to reach, the master's changes the next compile applies first, and whether
// the next compile must resynchronise the slave before anything else.
class CGraphBinarizationContext : public CBaseCompilationContext {
 public:
  static const char* const kOndrelCompilationContext;

  // Makes the slave; when the version asks for more than the slave has,
  // fetches the master's changes up to it as the pending changes.
  CGraphBinarizationContext(ondrel::datamodel::MasterItemLibraryAccessor& master,
                            const kesh::fwk::CDBVersionNumber& version);
  ~CGraphBinarizationContext() override;

  CGraphBinarizationContext(const CGraphBinarizationContext&) = delete;
  CGraphBinarizationContext& operator=(const CGraphBinarizationContext&) = delete;

  ondrel::datamodel::SlaveItemLibraryAccessor& GetSlave() { return m_slave; }
  const kesh::fwk::CDBVersionNumber& GetVersion() const { return m_version; }
  void SetVersion(const kesh::fwk::CDBVersionNumber& version) { m_version = version; }
  ondrel::datamodel::ChangeSet* GetPendingChanges() const { return m_pendingChanges; }
  // Takes ownership; deletes the change set held before.
  void SetPendingChanges(ondrel::datamodel::ChangeSet* changes);
  bool IsResyncPending() const { return m_resyncPending; }
  void SetResyncPending(bool pending) { m_resyncPending = pending; }
  // Gathers the stamp inputs of this context's compiles, keeping what it
  // found for the next compile of the same snapshot.
  CClosureStampGatherer& GetStampGatherer() { return *m_stampGatherer; }

 private:
  ondrel::datamodel::SlaveItemLibraryAccessor m_slave;
  kesh::fwk::CDBVersionNumber m_version;
  ondrel::datamodel::ChangeSet* m_pendingChanges = nullptr;  // owned
  bool m_resyncPending = false;
  const std::unique_ptr<CClosureStampGatherer> m_stampGatherer;
};

}  // namespace compiler
}  // namespace ondrel
