// Free disk space and child processes.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "dos.h"
#include "dos_fixture.h"

namespace {

// Checks the free space figures against statvfs on the host, and dos::Spawn with small shell
// scripts written into BIN. WriteProgram makes such a script and sets its permission bits, which
// decide whether the host will run it. What a child did is seen from Spawn's return value, from
// errno when it did not start, and from a file that the child writes.
class SystemTest : public DosTest {
 protected:
  void SetUp() override {
    MakeDir("BIN");
    Map('C');
  }
  void WriteProgram(const std::string& relative, const std::string& text, mode_t mode = 0755) {
    WriteFile(relative, text);
    // chmod sets exactly these bits, whatever the umask. With 0644 the file is found but may not
    // be executed.
    chmod(Host(relative).c_str(), mode);
  }
};

TEST_F(SystemTest, FreeSpaceIsThatOfTheDrivesFileSystem) {
  struct statvfs fileSystem;
  ASSERT_EQ(statvfs(Host().c_str(), &fileSystem), 0);
  // f_bavail counts blocks of f_frsize bytes; widening it first keeps the product in 64 bits.
  const std::uint64_t expected = std::uint64_t(fileSystem.f_bavail) * fileSystem.f_frsize;
  const std::uint64_t slack = std::uint64_t(1) << 30;  // others may write to the same disk
  Enter("BIN");
  for (const char drive : {'C', 'c', '\0'}) {
    std::uint64_t freeBytes = 0;
    ASSERT_TRUE(dos::DiskFree(drive, freeBytes)) << int(drive);
    EXPECT_GT(freeBytes, 0u);
    // The smaller figure is taken from the larger, since an unsigned difference below zero would
    // wrap to a huge number.
    EXPECT_LT(freeBytes > expected ? freeBytes - expected : expected - freeBytes, slack);
  }
  std::uint64_t freeBytes = 0;
  EXPECT_FALSE(dos::DiskFree('Q', freeBytes));
  EXPECT_EQ(errno, ENOENT);
}

// The same figure by a path on the drive, in any letter case; a path that is not there has none.
TEST_F(SystemTest, FreeSpaceAtAPathIsThatOfItsFileSystem) {
  std::uint64_t byDrive = 0;
  std::uint64_t byPath = 0;
  ASSERT_TRUE(dos::DiskFree('C', byDrive));
  ASSERT_TRUE(dos::FreeSpaceAt("c:\\bin", byPath));
  const std::uint64_t slack = std::uint64_t(1) << 30;
  EXPECT_LT(byPath > byDrive ? byPath - byDrive : byDrive - byPath, slack);
  EXPECT_FALSE(dos::FreeSpaceAt("C:\\NOWHERE", byPath));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SystemTest, SpawnReportsWhyAProgramCouldNotStart) {
  WriteProgram("BIN/PLAIN.EXE", "#!/bin/sh\nexit 0\n", 0644);
  WriteProgram("BIN/GARBAGE.EXE", "MZ garbage, neither ELF nor #!\n");
  WriteProgram("BIN/EMPTY.COM", "");
  const struct {
    const char* program;
    int error;
  } cases[] = {
      {"C:\\BIN\\MISSING.EXE", ENOENT}, {"Q:\\BIN\\MISSING.EXE", ENOENT},
      {"C:\\BIN\\PLAIN.EXE", EACCES},   {"C:\\BIN\\GARBAGE.EXE", ENOEXEC},
      {"C:\\BIN\\EMPTY.COM", ENOEXEC},
  };
  for (const auto& c : cases) {
    const char* const argv[] = {c.program, nullptr};
    // Cleared so that an error left by the case before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(dos::Spawn(c.program, argv), -1) << c.program;
    EXPECT_EQ(errno, c.error) << c.program;
  }
}

TEST_F(SystemTest, SpawnReturnsTheChildsExitStatus) {
  WriteProgram("BIN/exit3", "#!/bin/sh\nexit 3\n");
  // $$ is the shell's own process id, so the child dies by signal 9 and Spawn has to return 137.
  WriteProgram("BIN/killed", "#!/bin/sh\nkill -9 $$\n");
  const char* const none[] = {"child", nullptr};
  EXPECT_EQ(dos::Spawn("C:\\BIN\\EXIT3", none), 3);
  EXPECT_EQ(dos::Spawn("c:/bin/KILLED", none), 128 + 9);
  Enter("BIN");
  EXPECT_EQ(dos::Spawn("EXIT3", none), 3);  // relative to the current directory
  // A host path is started as named, even where '/' would begin a DOS path on drive C.
  const char* const shell[] = {"sh", "-c", "exit 5", nullptr};
  EXPECT_EQ(dos::Spawn("/bin/sh", shell), 5);
}

TEST_F(SystemTest, TheChildGetsItsArgumentsAndEnvironmentButNoHandles) {
  // printf repeats its format for each argument. $1 is the file to write and $2 a handle number;
  // exit status 9 tells that the handle is open in the child too.
  WriteProgram("BIN/CHECK.BAT",
               "#!/bin/sh\n"
               "printf '%s|' \"$@\" \"$CULLER_PLATFORM_TEST\" > \"$1\"\n"
               "[ -e /proc/self/fd/$2 ] && exit 9\n"
               "exit 0\n");
  setenv("CULLER_PLATFORM_TEST", "passed on", 1);
  // The handle stays open until after Spawn, or the child's check would prove nothing.
  const int handle = dos::Open("C:\\BIN\\CHECK.BAT", dos::kRead);
  ASSERT_GE(handle, 0);
  const std::string output = Host("ARGS.TXT");
  const std::string number = std::to_string(handle);
  const char* const argv[] = {"CHECK", output.c_str(), number.c_str(), "two words", nullptr};
  EXPECT_EQ(dos::Spawn("C:\\BIN\\CHECK.BAT", argv), 0);
  dos::Close(handle);
  unsetenv("CULLER_PLATFORM_TEST");
  // "CHECK" is missing because argv[0] is not part of "$@".
  EXPECT_EQ(ReadFile("ARGS.TXT"), output + "|" + number + "|two words|passed on|");
}

}  // namespace
