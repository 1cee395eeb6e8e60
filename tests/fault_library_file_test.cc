// Faults of the library file on disk. A library file changed while it is
// being read: a writer thread rewrites the file in place, in small pieces,
// alternating between two versions, while the test thread loads it again
// and again into one library. Each reload must either apply one whole
// version or be refused with a LibraryFileError that leaves the library as
// it was; nothing may crash. And special files given as the library file
// (a FIFO, a folder, a device) are refused at once, never waited on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "datamodel/library_file.h"
#include "datamodel/master_library.h"
#include "fifo_deadline.h"

namespace {

using namespace ondrel::datamodel;
namespace fs = boost::filesystem;

// A library of `count` value items whose numbers are all `number`.
std::string Version(int count, double number) {
  SLibraryContent content;
  content.m_libraryId = "changing";
  for (int i = 0; i < count; ++i) {
    ItemData item;
    item.m_uid = "item" + std::to_string(i);
    item.m_name = "Item " + std::to_string(i);
    item.m_kind = ItemKind::kValue;
    item.m_value = Value{ValueType::kFloat, number};
    content.m_items.push_back(item);
  }
  return LibraryFile::Format(content);
}

// Which version the library holds: its item count and common number, or
// (-1, -1) when the items disagree.
std::pair<int, double> Held(CMasterItemLibrary& library) {
  const auto snapshot = library.GetSnapshot();
  double number = 0;
  bool first = true;
  for (const auto& entry : *snapshot) {
    if (!first && entry.second->m_value.m_number != number) return {-1, -1};
    number = entry.second->m_value.m_number;
    first = false;
  }
  return {static_cast<int>(snapshot->GetItemCount()), number};
}

TEST(LibraryFileFaultTest, AFileRewrittenWhileItIsReadLoadsWholeOrNotAtAll) {
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("velmora-changing-%%%%-%%%%");
  fs::create_directories(folder);
  const std::string path = (folder / "library.json").string();
  const std::string versions[] = {Version(40, 1.0), Version(60, 2.0)};
  std::ofstream(path, std::ios::binary) << versions[0];
  std::shared_ptr<CMasterItemLibrary> library = LibraryFile::Load(path);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::size_t round = 0; !stop.load(); ++round) {
      const std::string& text = versions[round % 2];
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (std::size_t at = 0; at < text.size(); at += 97) {
        out.write(text.data() + at,
                  static_cast<std::streamsize>(std::min<std::size_t>(97, text.size() - at)));
        out.flush();
      }
    }
  });

  int applied = 0, refused = 0;
  for (int i = 0; i < 400; ++i) {
    const std::pair<int, double> before = Held(*library);
    try {
      LibraryFile::Reload(path, *library);
      ++applied;
      const std::pair<int, double> after = Held(*library);
      EXPECT_TRUE(after == std::make_pair(40, 1.0) || after == std::make_pair(60, 2.0))
          << after.first << " items, " << after.second;
    } catch (const LibraryFileError& error) {
      ++refused;
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
      EXPECT_EQ(Held(*library), before);
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(applied + refused, 400);
  std::printf("reloads while the file changed: %d applied whole, %d refused\n", applied, refused);
  boost::system::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(LibraryFileFaultTest, SpecialFilesAreRefusedAtOnceNamingTheFileAndWhatItIs) {
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("velmora-special-%%%%-%%%%");
  fs::create_directories(folder);
  const std::string regular = (folder / "library.json").string();
  std::ofstream(regular, std::ios::binary) << Version(2, 1.0);
  std::shared_ptr<CMasterItemLibrary> library = LibraryFile::Load(regular);
  const std::uint64_t version = library->GetJournal()->GetChangeVersion();

  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    const char* said;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "is a FIFO, not a regular file"},
      {"a folder", [](const std::string& at) { fs::create_directory(at); },
       "is a folder, not a regular file"},
      {"a link to a device", [](const std::string& at) { fs::create_symlink("/dev/zero", at); },
       "is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (folder / "special.json").string();
    c.plant(path);
    testfiles::CFifoDeadline deadline(path);
    for (const bool reload : {false, true}) {
      try {
        if (reload) {
          LibraryFile::Reload(path, *library);
        } else {
          LibraryFile::Load(path);
        }
        ADD_FAILURE() << "accepted";
      } catch (const LibraryFileError& error) {
        EXPECT_NE(std::string(error.what()).find(path + ": " + c.said), std::string::npos)
            << error.what();
      }
    }
    EXPECT_FALSE(deadline.Passed()) << "waited on the FIFO";
    boost::system::error_code ignored;
    fs::remove(path, ignored);
  }
  EXPECT_EQ(library->GetJournal()->GetChangeVersion(), version);

  // A link to a regular file is followed: it loads like the file.
  const std::string link = (folder / "link.json").string();
  fs::create_symlink(regular, link);
  EXPECT_EQ(LibraryFile::Load(link)->GetItemIDs().size(), 2u);
  boost::system::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
