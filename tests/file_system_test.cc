// The POSIX file system's folder operations: listing with sizes and times,
// removing, marking a file used, and the exclusive lock; whole-file reads.

#include "filesystem/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <future>
#include <map>
#include <string>

#include "file_helpers.h"

namespace {

namespace fs = boost::filesystem;
using ondrel::compiler::DefaultFileSystem;
using ondrel::compiler::EFileError;
using ondrel::compiler::EFileOwners;
using ondrel::compiler::IFileLock;
using ondrel::compiler::SFileBytes;
using ondrel::compiler::SFolderEntry;

// Each test works in a new folder of its own under the system's temporary folder. So a test knows
// exactly which entries exist, and checks on the number of entries returned by List() hold.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() / fs::unique_path("velmora-fs-%%%%-%%%%");
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    // Takes the error code instead of throwing, so a folder that cannot be removed does not turn
    // into a test failure.
    boost::system::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  std::string Path(const std::string& name) const { return (m_folder / name).string(); }
  // Keys the entries by name, because the tests must not depend on the order in which a folder is
  // listed. A failed listing is recorded as a test failure, and the map then holds whatever
  // entries were delivered.
  std::map<std::string, SFolderEntry> List() const {
    std::vector<SFolderEntry> entries;
    EXPECT_EQ(DefaultFileSystem().ListFolder(m_folder.string(), entries), EFileError::eNone);
    std::map<std::string, SFolderEntry> byName;
    for (const SFolderEntry& entry : entries) byName[entry.m_name] = entry;
    return byName;
  }
  // Sets the file's modification time to `seconds` since 1970.
  void SetTime(const std::string& name, long seconds) const {
    // The first element is the access time and the second the modification time. With
    // AT_SYMLINK_NOFOLLOW a link would get the time itself, not its target. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  fs::path m_folder;
};

TEST_F(FileSystemTest, ListFolderGivesEveryEntryWithItsOwnSizeTimeAndKind) {
  testfiles::Write(Path("a.bin"), std::vector<char>(300, 'x'));
  SetTime("a.bin", 1000000000);
  fs::create_directory(Path("folder"));
  fs::create_symlink(Path("a.bin"), Path("link.bin"));  // described as itself, not followed

  const std::map<std::string, SFolderEntry> entries = List();
  ASSERT_EQ(entries.size(), 3u);
  const SFolderEntry& file = entries.at("a.bin");
  EXPECT_EQ(file.m_size, 300u);
  // Times are nanoseconds since 1970: 1000000000 seconds times 1000000000 is 10^18, which fits a
  // signed 64-bit integer but would overflow an int, hence the LL suffixes.
  EXPECT_EQ(file.m_modifiedTime, 1000000000LL * 1000000000LL);
  EXPECT_TRUE(file.m_regularFile);
  EXPECT_TRUE(file.m_currentUsers);
  EXPECT_FALSE(entries.at("folder").m_regularFile);
  // The link's target is a regular file, so a listing that followed links would report true here.
  EXPECT_FALSE(entries.at("link.bin").m_regularFile);

  // A folder that does not exist must be told apart from one that is merely empty.
  std::vector<SFolderEntry> none;
  EXPECT_EQ(DefaultFileSystem().ListFolder(Path("missing"), none), EFileError::eNotFound);
}

// Both whole-file reads accept and refuse the same entries, and give the
// file's bytes or none.
TEST_F(FileSystemTest, BothWholeFileReadsServeARegularFileOfTheAskedSizeOnly) {
  // Seven bytes, among them a zero and 0xff, so a read that stops at a terminator or treats the
  // content as text gives a different result.
  const std::vector<char> content = {'c', 'a', 'c', 'h', 'e', '\0', '\xff'};
  testfiles::Write(Path("file.bin"), content);
  testfiles::Write(Path("empty.bin"), std::vector<char>());
  fs::create_symlink(Path("file.bin"), Path("link.bin"));
  fs::create_directory(Path("folder"));
  // Nothing ever opens this FIFO for writing, so a read that opened it in blocking mode would hang
  // the test instead of returning eNotUsable.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct SCase {
    const char* m_name;
    std::uint64_t m_maxSize;
    EFileError m_error;
  };
  // The limit is inclusive: the 7-byte file is served at 7, while at 6 it is refused whole rather
  // than cut to its first 6 bytes. An empty file counts as not usable, although it exists.
  const SCase cases[] = {
      {"file.bin", 7, EFileError::eNone},        {"file.bin", 6, EFileError::eNotUsable},
      {"empty.bin", 7, EFileError::eNotUsable},  {"link.bin", 7, EFileError::eNotUsable},
      {"folder", 7, EFileError::eNotUsable},     {"fifo", 7, EFileError::eNotUsable},
      {"missing.bin", 7, EFileError::eNotFound},
  };
  for (const SCase& test : cases) {
    SCOPED_TRACE(std::string(test.m_name) + " up to " + std::to_string(test.m_maxSize));
    // Both outputs start with three old bytes, so a refused read passes only if it clears what the
    // caller handed in.
    std::vector<unsigned char> vector = {1, 2, 3};
    EXPECT_EQ(DefaultFileSystem().ReadFile(Path(test.m_name), test.m_maxSize,
                                           EFileOwners::eCurrentUser, vector),
              test.m_error);
    SFileBytes array;
    array.m_data.reset(new unsigned char[3]);
    array.m_size = 3;
    EXPECT_EQ(DefaultFileSystem().ReadFileBytes(Path(test.m_name), test.m_maxSize,
                                                EFileOwners::eCurrentUser, array),
              test.m_error);
    const std::vector<unsigned char> expected =
        test.m_error == EFileError::eNone
            ? std::vector<unsigned char>(content.begin(), content.end())
            : std::vector<unsigned char>();
    EXPECT_EQ(vector, expected);
    // After a refusal the pointer is null and the size 0, which makes an empty range and compares
    // equal to the empty vector.
    EXPECT_EQ(std::vector<unsigned char>(array.m_data.get(), array.m_data.get() + array.m_size),
              expected);
    EXPECT_EQ(array.m_data == nullptr, expected.empty());
  }
}

TEST_F(FileSystemTest, RemoveFileRemovesANameOnceAndNeverWhatALinkPointsTo) {
  testfiles::Write(Path("target"), {'t'});
  fs::create_symlink(Path("target"), Path("link"));
  fs::create_directory(Path("folder"));

  // The link goes first, while its target still exists, so the next check can show that only the
  // name was removed.
  EXPECT_EQ(DefaultFileSystem().RemoveFile(Path("link")), EFileError::eNone);
  EXPECT_TRUE(fs::exists(Path("target")));
  EXPECT_EQ(DefaultFileSystem().RemoveFile(Path("target")), EFileError::eNone);
  EXPECT_EQ(DefaultFileSystem().RemoveFile(Path("target")), EFileError::eNotFound);
  // Only the refusal is fixed here, not which error reports it; the folder must still be there
  // afterwards.
  EXPECT_NE(DefaultFileSystem().RemoveFile(Path("folder")), EFileError::eNone);
  EXPECT_TRUE(fs::is_directory(Path("folder")));
}

TEST_F(FileSystemTest, MarkFileUsedMovesTheModificationTimeToNowAndKeepsTheContent) {
  testfiles::Write(Path("a.bin"), {'1', '2', '3'});
  SetTime("a.bin", 1000000000);
  testfiles::Write(Path("target"), {'t'});
  SetTime("target", 1000000000);
  fs::create_symlink(Path("target"), Path("link"));

  const std::int64_t before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count() -
                              1000000000;  // file systems may keep coarser times than the clock
  EXPECT_EQ(DefaultFileSystem().MarkFileUsed(Path("a.bin")), EFileError::eNone);
  // Marking a link reports success, yet the target must keep the old time set above, as checked
  // below.
  EXPECT_EQ(DefaultFileSystem().MarkFileUsed(Path("link")), EFileError::eNone);
  const std::map<std::string, SFolderEntry> entries = List();
  EXPECT_GE(entries.at("a.bin").m_modifiedTime, before);
  EXPECT_EQ(entries.at("target").m_modifiedTime, 1000000000LL * 1000000000LL);
  EXPECT_EQ(testfiles::Read(Path("a.bin")), (std::vector<char>{'1', '2', '3'}));
  EXPECT_EQ(DefaultFileSystem().MarkFileUsed(Path("missing")), EFileError::eNotFound);
}

TEST_F(FileSystemTest, ALockWaitsForTheHolderInThisProcessAndInAnother) {
  const std::string lockPath = Path(".lock");
  std::unique_ptr<IFileLock> held;
  ASSERT_EQ(DefaultFileSystem().LockFile(lockPath, held), EFileError::eNone);

  // Another holder in this process waits until the first lets go.
  std::future<EFileError> waiter = std::async(std::launch::async, [&] {
    // The lock obtained here is released as the lambda returns, so the child process below finds
    // the file free.
    std::unique_ptr<IFileLock> second;
    return DefaultFileSystem().LockFile(lockPath, second);
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Must come before waiter.get(), which would otherwise wait forever for a lock this thread
  // holds.
  held.reset();
  EXPECT_EQ(waiter.get(), EFileError::eNone);

  // Another process waits too, and its death lets the lock go.
  int ready[2];
  // The child writes one byte once its LockFile call has returned, and the parent's read blocks
  // until then. Without this the parent could ask for the lock before the child has it.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<IFileLock> childs;
    DefaultFileSystem().LockFile(lockPath, childs);
    char done = 'x';
    (void)!::write(ready[1], &done, 1);
    ::pause();  // killed while holding it
    ::_exit(0);
  }
  char done;
  ASSERT_EQ(::read(ready[0], &done, 1), 1);
  std::future<EFileError> afterChild = std::async(std::launch::async, [&] {
    std::unique_ptr<IFileLock> mine;
    return DefaultFileSystem().LockFile(lockPath, mine);
  });
  EXPECT_EQ(afterChild.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child never released its lock itself, so this request can only succeed because the system
  // drops the lock of a killed process.
  EXPECT_EQ(afterChild.get(), EFileError::eNone);
  ::close(ready[0]);
  ::close(ready[1]);

  // A folder in the lock file's place is an error to report, not something to wait for.
  fs::create_directory(Path("folder.lock"));
  EXPECT_EQ(DefaultFileSystem().LockFile(Path("folder.lock"), held), EFileError::eNotUsable);
}

TEST_F(FileSystemTest, ATransientLockHasOneHolderAndGoesWithItsOwnFileOnly) {
  const std::string lockPath = Path("item.lock");
  std::unique_ptr<IFileLock> first, second;
  ASSERT_EQ(DefaultFileSystem().TryLockTransientFile(lockPath, first), EFileError::eNone);
  // Unlike LockFile, the try returns at once with eBusy, even when the holder is in the same
  // process.
  EXPECT_EQ(DefaultFileSystem().TryLockTransientFile(lockPath, second), EFileError::eBusy);
  first.reset();
  EXPECT_FALSE(fs::exists(lockPath));  // removed as the lock went

  // A lock file someone removed under its holder is made anew by the next
  // holder; the first one's release leaves the new holder's file alone.
  ASSERT_EQ(DefaultFileSystem().TryLockTransientFile(lockPath, first), EFileError::eNone);
  // This takes away only the name; first still holds its lock on the unlinked file, so second
  // succeeds on a new file at the same path.
  fs::remove(lockPath);
  ASSERT_EQ(DefaultFileSystem().TryLockTransientFile(lockPath, second), EFileError::eNone);
  first.reset();
  std::unique_ptr<IFileLock> third;
  // Shows that second's file survived the release of first. Had it been deleted, this call would
  // have made another file and returned eNone, giving two holders at once.
  EXPECT_EQ(DefaultFileSystem().TryLockTransientFile(lockPath, third), EFileError::eBusy);
}

TEST_F(FileSystemTest, ReplaceFileSwapsTheWholeFileAndLeavesNoTemporary) {
  // The first call creates the file and the second replaces 3 bytes with 10000, so both a missing
  // and an existing target are covered.
  const std::vector<unsigned char> first{'o', 'l', 'd'}, second(10000, 'n');
  ASSERT_EQ(ReplaceFile(DefaultFileSystem(), m_folder.string(), "counts", first),
            EFileError::eNone);
  ASSERT_EQ(ReplaceFile(DefaultFileSystem(), m_folder.string(), "counts", second),
            EFileError::eNone);
  const std::vector<char> read = testfiles::Read(Path("counts"));
  EXPECT_EQ(std::vector<unsigned char>(read.begin(), read.end()), second);
  // List() filters nothing out, so a temporary file left by either call would raise the count
  // above 1.
  EXPECT_EQ(List().size(), 1u);
}

}  // namespace
