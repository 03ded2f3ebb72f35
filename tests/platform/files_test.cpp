// Handles, existence, deletion and time stamps.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "dos.h"
#include "dos_fixture.h"
#include "hostfs.h"
#include "run.h"

namespace {

// Whether a program holds `path` open for writing, as the stamp's look at its writers tells.
dos::Writers WritersOf(const char* path) {
  dos::FileStamp stamp;
  dos::Writers writers = dos::Writers::kCannotTell;
  dos::StampOf(path, stamp, writers);
  return writers;
}

class FileTest : public DosTest {
 protected:
  void SetUp() override {
    MakeDir("DATA");
    WriteFile("DATA/OLD.DIR", "0123456789");
    Map('C');
  }
};

TEST_F(FileTest, CanCreateInTellsAWritableDirectory) {
  EXPECT_EQ(dos::CanCreateIn("c:\\data"), 0);
  EXPECT_EQ(dos::CanCreateIn("C:\\DATA\\OLD.DIR"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(dos::CanCreateIn("C:\\MISSING"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(testsupport::AsUnprivileged(Host(""), [this] {
    chmod(Host("DATA").c_str(), 0555);
    const bool refused = dos::CanCreateIn("C:\\DATA") == -1 && errno == EACCES;
    chmod(Host("DATA").c_str(), 0755);
    return refused;
  }));
}

TEST_F(FileTest, TheLookAtWritersTellsWhetherAWriterHoldsTheFile) {
  EXPECT_EQ(WritersOf("C:\\DATA\\OLD.DIR"), dos::Writers::kNone);
  EXPECT_EQ(WritersOf("C:\\DATA\\MISSING.DIR"), dos::Writers::kNone);
  const int reader = open(Host("DATA/OLD.DIR").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(WritersOf("C:\\DATA\\OLD.DIR"), dos::Writers::kNone);
  const int writer = open(Host("DATA/OLD.DIR").c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(WritersOf("C:\\DATA\\OLD.DIR"), dos::Writers::kSome);
  close(writer);
  close(reader);
  EXPECT_EQ(WritersOf("C:\\DATA\\OLD.DIR"), dos::Writers::kNone);
}

TEST_F(FileTest, AWriterComingWhileTheLookAtWritersHoldsItsLeaseDoesNotEndTheProgram) {
  // The look holds a lease for a moment; a writer that opens the file then breaks it, and the
  // kernel tells the looking process by SIGIO. A program with no handler of its own for that
  // signal (no folder watched, so the directory index installed none) must live on.
  const pid_t looker = fork();
  ASSERT_GE(looker, 0);
  if (looker == 0) {
    dos::detail::WatchDirectories(false);
    std::signal(SIGIO, SIG_DFL);
    for (;;) WritersOf("C:\\DATA\\OLD.DIR");
  }
  // Writers that come without waiting, until some have found the look's lease and broken it.
  int breaks = 0;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (breaks < 20 && std::chrono::steady_clock::now() < deadline) {
    const int writer = open(Host("DATA/OLD.DIR").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      close(writer);
    } else if (errno == EWOULDBLOCK) {
      ++breaks;
    }
    if (waitpid(looker, &status, WNOHANG) == looker) {
      ended = true;
      break;
    }
  }
  if (!ended) {
    kill(looker, SIGKILL);
    waitpid(looker, &status, 0);
  }
  EXPECT_GT(breaks, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL) << "ended by signal " << WTERMSIG(status);
}

TEST_F(FileTest, HandlesReadWriteSeekAndMeasure) {
  const int handle = dos::Create("C:\\DATA\\NEW.DAT");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(dos::Write(handle, "abcdef", 6), 6);
  EXPECT_EQ(dos::Seek(handle, 2, SEEK_SET), 2);
  EXPECT_EQ(dos::Write(handle, "XY", 2), 2);
  EXPECT_EQ(dos::FileLength(handle), 6);
  EXPECT_EQ(dos::Commit(handle), 0);
  EXPECT_EQ(dos::Close(handle), 0);

  const int reader = dos::Open("c:\\data\\new.dat", dos::kRead, dos::kShareDenyNone);
  ASSERT_GE(reader, 0);
  char bytes[16] = {};
  EXPECT_EQ(dos::Read(reader, bytes, sizeof bytes), 6);
  EXPECT_STREQ(bytes, "abXYef");
  EXPECT_EQ(dos::Read(reader, bytes, sizeof bytes), 0);  // at the end
  EXPECT_EQ(dos::Write(reader, "no", 2), -1);            // opened for reading only
  dos::Close(reader);
}

// Room set aside leaves the file as long as it was, and is refused past the file size limit,
// since the writes into it would be.
TEST_F(FileTest, RoomSetAsideLeavesTheLengthAndHonoursTheSizeLimit) {
  const int handle = dos::Create("C:\\DATA\\NEW.DAT");
  ASSERT_GE(handle, 0);
  ASSERT_EQ(dos::Write(handle, "abc", 3), 3);
  const int reserved = dos::Reserve(handle, 1 << 20);
  if (reserved != 0) {
    ASSERT_EQ(errno, EOPNOTSUPP) << "only a file system that cannot promise room may refuse";
  }
  EXPECT_EQ(dos::FileLength(handle), 3);

  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit lowered = saved;
  lowered.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &lowered);
  const int pastTheLimit = dos::Reserve(handle, 8192);
  const int error = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(pastTheLimit, -1);
  EXPECT_EQ(error, reserved == 0 ? EFBIG : EOPNOTSUPP);
  dos::Close(handle);
}

TEST_F(FileTest, OpenOrCreateKeepsContentsAndCreateEmpties) {
  int handle = dos::OpenOrCreate("C:\\DATA\\OLD.DIR", dos::kWrite);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(dos::FileLength(handle), 10);
  dos::Close(handle);

  handle = dos::OpenOrCreate("C:\\DATA\\MADE.EXT", dos::kWrite);
  ASSERT_GE(handle, 0);
  dos::Close(handle);
  EXPECT_TRUE(HostExists("DATA/MADE.EXT"));

  handle = dos::Create("C:\\DATA\\OLD.DIR");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(dos::FileLength(handle), 0);
  dos::Close(handle);
}

// A length asked right after an open, a creation or a write is the file's length then, whatever
// the layer remembers of the handle.
TEST_F(FileTest, ALengthIsAlwaysTheFilesLengthNow) {
  const int made = dos::Create("C:\\DATA\\NEW.DIR");
  ASSERT_GE(made, 0);
  EXPECT_EQ(dos::FileLength(made), 0);
  EXPECT_EQ(dos::Write(made, "12345", 5), 5);
  EXPECT_EQ(dos::FileLength(made), 5);
  EXPECT_EQ(dos::Reserve(made, 4096) == 0 || errno == EOPNOTSUPP, true);
  EXPECT_EQ(dos::FileLength(made), 5);
  const int old = dos::Open("C:\\DATA\\OLD.DIR", dos::kReadWrite);
  ASSERT_GE(old, 0);
  EXPECT_EQ(dos::FileLength(made), 5);  // another handle's look answers nothing of this one
  EXPECT_EQ(dos::FileLength(old), 10);
  ASSERT_EQ(dos::Seek(old, 0, SEEK_END), 10);
  EXPECT_EQ(dos::Write(old, "ab", 2), 2);
  EXPECT_EQ(dos::FileLength(old), 12);
  dos::Close(old);
  // Another program's write between two lengths asked of one handle is seen by the second.
  const int reader = dos::Open("C:\\DATA\\OLD.DIR", dos::kRead);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(dos::FileLength(reader), 12);
  WriteFile("DATA/OLD.DIR", "0123456789abcdef");
  EXPECT_EQ(dos::FileLength(reader), 16);
  dos::Close(reader);
  dos::Close(made);
  EXPECT_EQ(ReadFile("DATA/NEW.DIR"), "12345");
}

TEST_F(FileTest, OpensFailAsOnDos) {
  EXPECT_EQ(dos::Open("C:\\DATA\\MISSING.DIR", dos::kRead), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos::Open("Q:\\DATA\\OLD.DIR", dos::kRead), -1);  // no drive Q
  EXPECT_EQ(errno, ENOENT);
  for (const dos::Access access : {dos::kRead, dos::kReadWrite}) {
    EXPECT_EQ(dos::Open("C:\\DATA", access), -1);  // a directory is no file
    EXPECT_EQ(errno, EACCES);
  }
}

TEST_F(FileTest, ReadOnlyFilesAreNeitherWrittenNorEmptiedNorDeleted) {
  MakeReadOnly("DATA/OLD.DIR");
  EXPECT_EQ(dos::Open("C:\\DATA\\OLD.DIR", dos::kReadWrite), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::Create("C:\\DATA\\OLD.DIR"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::Remove("C:\\DATA\\OLD.DIR"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadFile("DATA/OLD.DIR"), "0123456789");

  const int reader = dos::Open("C:\\DATA\\OLD.DIR", dos::kRead);
  EXPECT_GE(reader, 0);
  dos::Close(reader);
}

TEST_F(FileTest, ExistsAndRemove) {
  EXPECT_EQ(dos::Exists("C:\\DATA\\old.dir"), 0);
  EXPECT_EQ(dos::Exists("C:\\DATA"), 0);  // a directory exists too
  EXPECT_EQ(dos::Exists("C:\\DATA\\GONE.DIR"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos::Exists("C:\\DATA\\OLD.DIR\\X"), -1);
  EXPECT_EQ(errno, ENOTDIR);

  EXPECT_EQ(dos::Remove("C:\\DATA"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(HostExists("DATA"));
  EXPECT_EQ(dos::Remove("C:\\DATA\\old.dir"), 0);
  EXPECT_FALSE(HostExists("DATA/OLD.DIR"));
  EXPECT_EQ(dos::Remove("C:\\DATA\\OLD.DIR"), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A link is removed, never what it names, and is judged as what it names; CanRemove says what
// Remove would do, whatever error an earlier call left behind.
TEST_F(FileTest, ALinkIsRemovedAsTheFileItNames) {
  WriteFile("DATA/LOCKED.DIR", "locked");
  MakeReadOnly("DATA/LOCKED.DIR");
  const struct {
    const char* link;
    const char* names;
    int error;  // 0: removed
  } links[] = {
      {"DATA/TOOLD.DIR", "OLD.DIR", 0},
      {"DATA/TOLOCKED.DIR", "LOCKED.DIR", EACCES},
      {"DATA/TODATA.DIR", ".", EACCES},
      {"DATA/DANGLING.DIR", "NONE.DIR", ENOENT},
  };
  for (const auto& l : links) {
    ASSERT_EQ(symlink(l.names, Host(l.link).c_str()), 0) << l.link;
    const std::string dosPath = std::string("C:\\") + l.link;
    errno = EACCES;
    EXPECT_EQ(dos::CanRemove(dosPath.c_str()), l.error == 0 ? 0 : -1) << l.link;
    if (l.error != 0) {
      EXPECT_EQ(errno, l.error) << l.link;
    }
    errno = EACCES;
    EXPECT_EQ(dos::Remove(dosPath.c_str()), l.error == 0 ? 0 : -1) << l.link;
    if (l.error != 0) {
      EXPECT_EQ(errno, l.error) << l.link;
    }
    struct stat st {};
    EXPECT_EQ(lstat(Host(l.link).c_str(), &st) == 0, l.error != 0) << l.link;
  }
  EXPECT_EQ(ReadFile("DATA/OLD.DIR"), "0123456789");
  EXPECT_EQ(ReadFile("DATA/LOCKED.DIR"), "locked");
}

// A file takes another's name in one step, in whatever case that name is spelt on the host; a
// read-only target or a directory is refused and left as it was.
TEST_F(FileTest, ReplaceTakesTheTargetsNameInOneStep) {
  WriteFile("DATA/NEW.$DI", "new");
  EXPECT_EQ(dos::Replace("C:\\DATA\\NEW.$DI", "C:\\DATA\\old.dir"), 0);
  EXPECT_EQ(ReadFile("DATA/OLD.DIR"), "new");
  EXPECT_FALSE(HostExists("DATA/NEW.$DI"));
  EXPECT_FALSE(HostExists("DATA/old.dir"));

  WriteFile("DATA/NEW.$DI", "newer");
  MakeReadOnly("DATA/OLD.DIR");
  EXPECT_EQ(dos::Replace("C:\\DATA\\NEW.$DI", "C:\\DATA\\OLD.DIR"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadFile("DATA/OLD.DIR"), "new");
  MakeDir("DATA/SUB");
  EXPECT_EQ(dos::Replace("C:\\DATA\\NEW.$DI", "C:\\DATA\\SUB"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadFile("DATA/NEW.$DI"), "newer");
}

// A scratch directory comes and goes whole, read-only files and links inside it included; the
// file a link names stays.
TEST_F(FileTest, DirectoriesAreMadeAndRemovedWithWhatTheyHold) {
  EXPECT_EQ(dos::MakeDir("C:\\DATA\\SCRATCH"), 0);
  EXPECT_EQ(dos::MakeDir("C:\\data\\scratch"), -1);
  EXPECT_EQ(errno, EEXIST);
  MakeDir("DATA/SCRATCH/SUB");
  WriteFile("DATA/SCRATCH/SUB/A.DIR", "a");
  MakeReadOnly("DATA/SCRATCH/SUB/A.DIR");
  ASSERT_EQ(symlink(Host("DATA/OLD.DIR").c_str(), Host("DATA/SCRATCH/LINK.DIR").c_str()), 0);

  EXPECT_EQ(dos::RemoveTree("C:\\DATA\\OLD.DIR"), -1);  // not a directory
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(dos::RemoveTree("C:\\DATA\\scratch"), 0);
  EXPECT_FALSE(HostExists("DATA/SCRATCH"));
  EXPECT_EQ(ReadFile("DATA/OLD.DIR"), "0123456789");
  EXPECT_EQ(dos::RemoveTree("C:\\DATA\\SCRATCH"), 0);  // nothing left to remove
}

TEST_F(FileTest, ATimeStampIsCarriedFromOneFileToAnother) {
  const std::int64_t stamp = 700000000;  // 1992, long before the copy is made
  const int source = dos::Open("C:\\DATA\\OLD.DIR", dos::kReadWrite);
  ASSERT_GE(source, 0);
  ASSERT_EQ(dos::SetHandleTime(source, stamp), 0);
  const int target = dos::Create("C:\\DATA\\COPY.DIR");
  ASSERT_GE(target, 0);
  char bytes[10];
  ASSERT_EQ(dos::Read(source, bytes, sizeof bytes), 10);
  ASSERT_EQ(dos::Write(target, bytes, sizeof bytes), 10);
  ASSERT_EQ(dos::Commit(target), 0);
  ASSERT_EQ(dos::SetHandleTime(target, dos::HandleTime(source)), 0);
  dos::Close(source);
  dos::Close(target);
  EXPECT_EQ(dos::FileTime("C:\\DATA\\COPY.DIR"), stamp);
  EXPECT_EQ(dos::FileTime("C:\\DATA\\NONE.DIR"), -1);
}

}  // namespace
