#pragma once

// CCacheFuzzHost: a whole host for feeding cache files to the manager: the
// plug-in's services in process (support/in_process_host.h) with one pool
// worker, the manager with a cache folder in a private temporary folder,
// and a library of two value items and two compounds (one with a program
// database asked for). The same construction always gives the same stamps
// and cache names, so that the seed writer and the fuzz target agree on
// them. A pool that does not go idle after a request is a fault too.
//
// One per process, made and used on the thread that calls it (the UI
// thread); it is never destroyed, since libFuzzer ends the process.

#include <stdlib.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel/master_library.h"
#include "framework/binarization_handle.h"
#include "framework/binarization_options.h"
#include "host/yr_smart_pointer.h"
#include "support/in_process_host.h"
#include "tracking/binarization_manager.h"

namespace velmora_fuzz {

using namespace ondrel;

struct SCacheTarget {
  std::string m_uid;
  kesh::fwk::SOndrelCompilerOptions m_options;
  std::string m_cacheFile;  // full path, known after the first save
};

class CCacheFuzzHost {
 public:
  CCacheFuzzHost() {
    m_root = boost::filesystem::temp_directory_path() /
             boost::filesystem::unique_path("velmora-cachefuzz-%%%%-%%%%");
    boost::filesystem::create_directories(m_root / "tmp");
    // Raw code files go below the root too (set before any worker exists),
    // and the root goes when the process ends.
    ::setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
    RootToRemove() = m_root;
    std::atexit([] {
      boost::system::error_code ignored;
      boost::filesystem::remove_all(RootToRemove(), ignored);
    });
    m_host = std::make_unique<velmora_test::CInProcessHost>(1);
    m_host->Manager().SetCacheFolders(m_root.c_str(), {});

    m_library = datamodel::CMasterItemLibrary::Create("cache.fuzz");
    m_accessor = datamodel::MasterItemLibraryAccessor(m_library);
    m_library->BeginChanges();
    m_library->AddItem(ValueItem("0000000A-0000-4000-8000-00000000000A", 2.5));
    m_library->AddItem(ValueItem("0000000B-0000-4000-8000-00000000000B", -4.0));
    m_library->AddItem(
        Compound("00000001-0000-4000-8000-000000000001", {"0000000A-0000-4000-8000-00000000000A"}));
    m_library->AddItem(
        Compound("00000002-0000-4000-8000-000000000002",
                 {"0000000A-0000-4000-8000-00000000000A", "0000000B-0000-4000-8000-00000000000B"}));
    m_library->EndChanges();
    m_targets.resize(2);
    m_targets[0].m_uid = "00000001-0000-4000-8000-000000000001";
    m_targets[1].m_uid = "00000002-0000-4000-8000-000000000002";
    m_targets[1].m_options.m_generateProgramDatabase = true;
    // Compile each once with the cache on, to learn the cache file's name.
    for (SCacheTarget& target : m_targets) {
      const auto before = CacheFiles();
      YRSmartPointer<kesh::fwk::IBinarization> result;
      Binarize(target, result);
      for (const std::string& file : CacheFiles()) {
        if (std::find(before.begin(), before.end(), file) == before.end())
          target.m_cacheFile = file;
      }
    }
  }

  std::vector<SCacheTarget>& Targets() { return m_targets; }

  // A fresh handle's synchronous request on target (the last handle of the
  // item, so the tracked asset is new and asks the cache); the reason the
  // result was set, or -1 when none was.
  int Binarize(const SCacheTarget& target, YRSmartPointer<kesh::fwk::IBinarization>& result) {
    const datamodel::ItemData* item = m_library->FindCurrentItem(target.m_uid);
    kesh::fwk::IBinarizationHandle* handle =
        m_host->Manager().CreateHandle(datamodel::ItemID::Of(*item), m_accessor, &target.m_options,
                                       kesh::fwk::CBinarizationStamp());
    CReasonObserver observer;
    m_host->Manager().AddObserver(&observer);
    handle->Binarize(result, false);
    m_host->Manager().RemoveObserver(&observer);
    m_stamp = handle->GetBinarizationStampOfDatabase();
    delete handle;
    const velmora_test::CWaitOutcome idle = m_host->PumpUntilIdle(60.0);
    if (!idle) {
      std::fprintf(stderr, "%s\n", idle.Failure().c_str());
      __builtin_trap();
    }
    return observer.m_reason;
  }
  // The item's stamp at the last Binarize.
  const kesh::fwk::CBinarizationStamp& LastStamp() const { return m_stamp; }

 private:
  class CReasonObserver : public kesh::fwk::IBinarizationObserver {
   public:
    void OnHandleCreated(kesh::fwk::IBinarizationHandle*) override {}
    void OnBinarizationSet(kesh::fwk::IBinarizationHandle*, SetBinarizationReason reason) override {
      m_reason = reason;
    }
    int m_reason = -1;
  };

  static boost::filesystem::path& RootToRemove() {
    static boost::filesystem::path root;
    return root;
  }
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> files;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(m_root / "Velmora" / "binary", error), end;
         !error && it != end; it.increment(error)) {
      // Cache files only: the explanation records beside them are not.
      if (it->path().extension() == ".bin") files.push_back(it->path().string());
    }
    return files;
  }
  static datamodel::ItemData ValueItem(const std::string& uid, double number) {
    datamodel::ItemData item;
    item.m_uid = uid;
    item.m_name = "value " + uid.substr(7, 1);
    item.m_kind = datamodel::ItemKind::kValue;
    item.m_value = datamodel::Value{datamodel::ValueType::kFloat, number};
    return item;
  }
  // y = x * each value read.
  static datamodel::ItemData Compound(const std::string& uid,
                                      const std::vector<std::string>& values) {
    datamodel::ItemData item;
    item.m_uid = uid;
    item.m_name = "compound " + uid.substr(7, 1);
    item.m_kind = datamodel::ItemKind::kCompound;
    datamodel::Node x;
    x.m_id = x.m_name = "x";
    x.m_op = "input";
    item.m_graph.m_nodes.push_back(x);
    std::string last = "x";
    for (std::size_t i = 0; i < values.size(); ++i) {
      datamodel::Node read, mul;
      read.m_id = "r" + std::to_string(i);
      read.m_op = "read";
      read.m_ref = values[i];
      mul.m_id = "m" + std::to_string(i);
      mul.m_op = "mul";
      mul.m_inputs = {{"a", {last, "value"}}, {"b", {read.m_id, "value"}}};
      item.m_graph.m_nodes.push_back(read);
      item.m_graph.m_nodes.push_back(mul);
      last = mul.m_id;
    }
    datamodel::Node y;
    y.m_id = y.m_name = "y";
    y.m_op = "output";
    y.m_inputs = {{"value", {last, "value"}}};
    item.m_graph.m_nodes.push_back(y);
    return item;
  }

  boost::filesystem::path m_root;
  std::unique_ptr<velmora_test::CInProcessHost> m_host;
  std::shared_ptr<datamodel::CMasterItemLibrary> m_library;
  datamodel::MasterItemLibraryAccessor m_accessor;
  std::vector<SCacheTarget> m_targets;
  kesh::fwk::CBinarizationStamp m_stamp;
};

}  // namespace velmora_fuzz
