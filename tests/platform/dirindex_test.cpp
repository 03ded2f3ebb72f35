// The directory index behind the lookups: whoever changes a directory, and however fast, the next
// lookup sees it; both with watched directories and with time stamps alone (network shares).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "dos.h"
#include "dos_fixture.h"
#include "hostfs.h"

namespace {

// A change, then a lookup that must see it.
struct Step {
  const char* step;
  std::function<void()> change;
  const char* dosPath;
  const char* expected;  // the host path inside the test folder, or "FAILED"
};

class IndexTest : public DosTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    dos::detail::WatchDirectories(GetParam());
    MakeDir("DATA");
    Map('C');
  }
  void TearDown() override { dos::detail::WatchDirectories(true); }

  // The host name a DOS path resolves to inside the test folder, or "FAILED".
  std::string Resolve(const std::string& dosPath) {
    std::string host;
    if (!dos::HostPath(dosPath.c_str(), host)) return "FAILED";
    return host.substr(Host().size());
  }
  void Touch(const std::string& relative) { WriteFile(relative, ""); }
  void Rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(Host(from).c_str(), Host(to).c_str()), 0);
  }
  void Unlink(const std::string& relative) { ASSERT_EQ(unlink(Host(relative).c_str()), 0); }
  template <std::size_t N>
  void LookUpAfterEach(const Step (&steps)[N]) {
    for (const Step& s : steps) {
      s.change();
      EXPECT_EQ(Resolve(s.dosPath), s.expected) << s.step;
    }
  }
  // A change made by a program the layer starts and waits for, as the archivers and COPY are.
  void ByChild(const std::string& command) {
    const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
    ASSERT_EQ(dos::Spawn("/bin/sh", argv), 0) << command;
  }
};

TEST_P(IndexTest, EveryChangeIsSeenByTheNextLookup) {
  // Each step changes the directory, from outside or through the layer, and looks up at once,
  // well within one tick of the file system's clock.
  const Step steps[] = {
      {"indexed", [&] { Touch("DATA/games.dir"); }, "C:\\DATA\\GAMES.DIR", "/DATA/games.dir"},
      {"variant added", [&] { Touch("DATA/Games.Dir"); }, "C:\\DATA\\GAMES.DIR", "FAILED"},
      {"exact one added", [&] { Touch("DATA/GAMES.DIR"); }, "C:\\DATA\\GAMES.DIR",
       "/DATA/GAMES.DIR"},
      {"exact one gone", [&] { Unlink("DATA/GAMES.DIR"); }, "c:\\data\\GAMES.dir", "FAILED"},
      {"one variant gone", [&] { Unlink("DATA/games.dir"); }, "C:\\DATA\\GAMES.DIR",
       "/DATA/Games.Dir"},
      {"renamed away", [&] { Rename("DATA/Games.Dir", "DATA/utils.dir"); }, "C:\\DATA\\GAMES.DIR",
       "/DATA/GAMES.DIR"},
      {"renamed to", [] {}, "C:\\DATA\\UTILS.DIR", "/DATA/utils.dir"},
      {"created by the layer", [] { dos::Close(dos::Create("C:\\DATA\\New.Ext")); },
       "c:\\data\\NEW.EXT", "/DATA/New.Ext"},
      {"removed by the layer", [] { dos::Remove("c:\\data\\new.ext"); }, "C:\\DATA\\NEW.EXT",
       "/DATA/NEW.EXT"},
      {"created by a child", [&] { ByChild("touch '" + Host("DATA/Child.Txt") + "'"); },
       "C:\\DATA\\CHILD.TXT", "/DATA/Child.Txt"},
      {"replaced by a child",
       [&] { ByChild("cd '" + Host("DATA") + "' && rm Child.Txt && touch child.txt"); },
       "C:\\DATA\\CHILD.TXT", "/DATA/child.txt"},
      {"directory replaced",
       [&] {
         Rename("DATA", "OLD");
         MakeDir("DATA");
         Touch("DATA/Games.Dir");
       },
       "C:\\DATA\\GAMES.DIR", "/DATA/Games.Dir"},
      {"old one still right", [] {}, "C:\\OLD\\UTILS.DIR", "/OLD/utils.dir"},
  };
  LookUpAfterEach(steps);
}

TEST_P(IndexTest, APathThatNowLeadsElsewhereIsFollowed) {
  // Lookups through directories already looked in may be answered without asking the kernel; a
  // folder above the drive replaced, a link pointed elsewhere, or another process's change must
  // still be seen by the next lookup.
  MakeDir("TOP/DRIVE/DATA");
  Touch("TOP/DRIVE/DATA/games.dir");
  Map('D', "TOP/DRIVE");
  Map('E', "TOP");
  const std::string data = Host("TOP/DRIVE/DATA");
  const auto byAnotherProcess = [](const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  const Step steps[] = {
      {"indexed", [] {}, "D:\\DATA\\GAMES.DIR", "/TOP/DRIVE/DATA/games.dir"},
      {"again", [] {}, "d:\\data\\games.dir", "/TOP/DRIVE/DATA/games.dir"},
      {"missing", [] {}, "D:\\DATA\\UTILS.DIR", "/TOP/DRIVE/DATA/UTILS.DIR"},
      // TOP is watched for the way to D:, its names not yet read.
      {"a folder above changed by another process",
       [&] { byAnotherProcess("touch " + Host("TOP") + "/Extra.Txt"); }, "E:\\EXTRA.TXT",
       "/TOP/Extra.Txt"},
      {"and changed again", [&] { byAnotherProcess("rm " + Host("TOP") + "/Extra.Txt"); },
       "E:\\EXTRA.TXT", "/TOP/EXTRA.TXT"},
      {"looked in on the way", [] {}, "E:\\drive\\data\\GAMES.DIR", "/TOP/DRIVE/DATA/games.dir"},
      {"folder above the drive replaced",
       [&] {
         Rename("TOP", "OLDTOP");
         MakeDir("TOP/DRIVE/DATA");
         Touch("TOP/DRIVE/DATA/Games.Dir");
       },
       "D:\\DATA\\GAMES.DIR", "/TOP/DRIVE/DATA/Games.Dir"},
      {"through a link",
       [&] {
         MakeDir("TOP/DRIVE/A");
         MakeDir("TOP/DRIVE/B");
         Touch("TOP/DRIVE/A/x.dir");
         Touch("TOP/DRIVE/B/X.dir");
         ASSERT_EQ(symlink("A", Host("TOP/DRIVE/LINK").c_str()), 0);
       },
       "D:\\LINK\\X.DIR", "/TOP/DRIVE/LINK/x.dir"},
      {"link pointed elsewhere",
       [&] {
         Unlink("TOP/DRIVE/LINK");
         ASSERT_EQ(symlink("B", Host("TOP/DRIVE/LINK").c_str()), 0);
       },
       "D:\\LINK\\X.DIR", "/TOP/DRIVE/LINK/X.dir"},
      {"variant added by another process",
       [&] { byAnotherProcess("touch " + data + "/games.DIR"); }, "D:\\DATA\\GAMES.DIR", "FAILED"},
      {"directory replaced by another process",
       [&] {
         byAnotherProcess("mv " + data + " " + data + ".OLD && mkdir " + data + " && touch " +
                          data + "/gAMES.dIR");
       },
       "D:\\DATA\\GAMES.DIR", "/TOP/DRIVE/DATA/gAMES.dIR"},
  };
  LookUpAfterEach(steps);
}

TEST_P(IndexTest, AMarkerCreatedInAnotherCaseIsSeenAtOnce) {
  Enter("DATA");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(dos::Exists("DEBUG.XXX"), -1);
    EXPECT_EQ(errno, ENOENT);
    Touch("DATA/debug.xxx");
    EXPECT_EQ(dos::Exists("DEBUG.XXX"), 0) << round;
    Unlink("DATA/debug.xxx");
  }
}

TEST_P(IndexTest, ManyDirectoriesAndManyChangesAtOnceStayTrue) {
  // More directories than the index keeps, and more changes than the kernel queues at a time.
  for (int d = 0; d < 80; ++d) {
    const std::string dir = "D" + std::to_string(d);
    MakeDir(dir);
    Touch(dir + "/file.txt");
    EXPECT_EQ(Resolve("C:\\" + dir + "\\FILE.TXT"), "/" + dir + "/file.txt");
  }
  for (int f = 0; f < 17000; ++f) Touch("D79/f" + std::to_string(f));
  Touch("D79/Late.Txt");
  EXPECT_EQ(Resolve("C:\\D79\\LATE.TXT"), "/D79/Late.Txt");
  EXPECT_EQ(Resolve("C:\\D79\\F16999"), "/D79/f16999");
  EXPECT_EQ(Resolve("C:\\D0\\FILE.TXT"), "/D0/file.txt");
}

TEST_P(IndexTest, AChangeByAnotherRightAfterTheLayersOwnIsSeen) {
  // The layer's own changes keep what it knows of a directory; anyone else's change right after
  // one of them, in the same tick of the clock, must still be seen by the next lookup.
  for (int f = 0; f < 50; ++f) Touch("DATA/f" + std::to_string(f) + ".zip");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // older than any clock tick
  const Step steps[] = {
      {"indexed", [] {}, "C:\\DATA\\F1.ZIP", "/DATA/f1.zip"},
      {"removed by the layer", [] { ASSERT_EQ(dos::Remove("C:\\DATA\\F1.ZIP"), 0); },
       "C:\\DATA\\F1.ZIP", "/DATA/F1.ZIP"},
      {"another removed by the layer, one created by another",
       [&] {
         ASSERT_EQ(dos::Remove("C:\\DATA\\F2.ZIP"), 0);
         Touch("DATA/F1.Zip");
       },
       "C:\\DATA\\F1.ZIP", "/DATA/F1.Zip"},
      {"created by the layer, one removed by another",
       [&] {
         dos::Close(dos::Create("C:\\DATA\\New.Zip"));
         Unlink("DATA/f3.zip");
       },
       "C:\\DATA\\F3.ZIP", "/DATA/F3.ZIP"},
      {"the layer's creation", [] {}, "C:\\DATA\\NEW.ZIP", "/DATA/New.Zip"},
      {"renamed by the layer, a variant of the new name made by another",
       [&] {
         ASSERT_EQ(dos::Replace("C:\\DATA\\F4.ZIP", "C:\\DATA\\Moved.Zip"), 0);
         Touch("DATA/moved.zip");
       },
       "C:\\DATA\\MOVED.ZIP", "FAILED"},
      {"the old name", [] {}, "C:\\DATA\\F4.ZIP", "/DATA/F4.ZIP"},
      {"linked by the layer, then removed by another",
       [&] {
         ASSERT_EQ(dos::Link("C:\\DATA\\F5.ZIP", "C:\\DATA\\Second.Zip"), 0);
         Unlink("DATA/Second.Zip");
       },
       "C:\\DATA\\SECOND.ZIP", "/DATA/SECOND.ZIP"},
      {"after a while", [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); },
       "C:\\DATA\\F6.ZIP", "/DATA/f6.zip"},
  };
  LookUpAfterEach(steps);
}

TEST_P(IndexTest, AFolderTheLayerMadeAndRemovesStillSeesEveryChange) {
  // The folders the layer makes for itself (and empties and removes as a whole) are known from
  // their making on; another program's change of them, or of the name they were made by, must
  // still be seen by the next lookup.
  const Step steps[] = {
      {"made by the layer",
       [] {
         ASSERT_EQ(dos::MakeDir("C:\\DATA\\Aside.Tmp"), 0);
         ASSERT_EQ(dos::MakeDir("C:\\DATA\\ASIDE.TMP\\Games.Old"), 0);
       },
       "C:\\DATA\\ASIDE.TMP\\GAMES.OLD\\GAMES.DIR", "/DATA/Aside.Tmp/Games.Old/GAMES.DIR"},
      {"a file linked in by the layer",
       [&] {
         Touch("DATA/games.dir");
         ASSERT_EQ(dos::Link("C:\\DATA\\GAMES.DIR", "C:\\DATA\\ASIDE.TMP\\GAMES.OLD\\Games.Dir"),
                   0);
       },
       "C:\\DATA\\ASIDE.TMP\\GAMES.OLD\\GAMES.DIR", "/DATA/Aside.Tmp/Games.Old/Games.Dir"},
      {"a variant made by another", [&] { Touch("DATA/Aside.Tmp/Games.Old/GAMES.dir"); },
       "C:\\DATA\\ASIDE.TMP\\GAMES.OLD\\GAMES.DIR", "FAILED"},
      {"the folder replaced by another",
       [&] {
         Rename("DATA/Aside.Tmp/Games.Old", "DATA/Aside.Tmp/Other");
         MakeDir("DATA/Aside.Tmp/games.old");
         Touch("DATA/Aside.Tmp/games.old/gAMES.dIR");
       },
       "C:\\DATA\\ASIDE.TMP\\GAMES.OLD\\GAMES.DIR", "/DATA/Aside.Tmp/games.old/gAMES.dIR"},
      {"removed whole by the layer",
       [] { ASSERT_EQ(dos::RemoveTree("C:\\DATA\\ASIDE.TMP\\GAMES.OLD"), 0); },
       "C:\\DATA\\ASIDE.TMP\\GAMES.OLD\\GAMES.DIR", "/DATA/Aside.Tmp/GAMES.OLD/GAMES.DIR"},
      {"the other one still right", [] {}, "C:\\DATA\\ASIDE.TMP\\OTHER\\GAMES.DIR",
       "FAILED"},  // Games.Dir and GAMES.dir
      {"made again by the layer, a file put in by another",
       [&] {
         ASSERT_EQ(dos::MakeDir("C:\\DATA\\ASIDE.TMP\\GAMES.OLD"), 0);
         Touch("DATA/Aside.Tmp/GAMES.OLD/games.ext");
       },
       "C:\\DATA\\ASIDE.TMP\\GAMES.OLD\\GAMES.EXT", "/DATA/Aside.Tmp/GAMES.OLD/games.ext"},
      {"a folder put in it by another, removed with it",
       [&] {
         MakeDir("DATA/Aside.Tmp/GAMES.OLD/Sub");
         Touch("DATA/Aside.Tmp/GAMES.OLD/Sub/x");
         ASSERT_EQ(dos::RemoveTree("C:\\DATA\\ASIDE.TMP\\GAMES.OLD"), 0);
       },
       "C:\\DATA\\ASIDE.TMP\\GAMES.OLD", "/DATA/Aside.Tmp/GAMES.OLD"},
  };
  LookUpAfterEach(steps);
  EXPECT_FALSE(HostExists("DATA/Aside.Tmp/GAMES.OLD"));
}

TEST_P(IndexTest, AFolderInAnotherCaseIsFollowedThroughEveryChange) {
  // The folder a DOS path spells otherwise than the disk is found again in fewer steps: whatever
  // changes it, the folder above it or the name it was found by, the next lookup must see.
  MakeDir("FILES/games");
  for (const char* name : {"f1.zip", "f2.zip", "f3.zip"}) Touch(std::string("FILES/games/") + name);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // older than any clock tick
  const Step steps[] = {
      {"found", [] {}, "C:\\FILES\\GAMES\\F1.ZIP", "/FILES/games/f1.zip"},
      {"found again", [] {}, "C:\\FILES\\GAMES\\F2.ZIP", "/FILES/games/f2.zip"},
      {"removed by the layer", [] { ASSERT_EQ(dos::Remove("C:\\FILES\\GAMES\\F1.ZIP"), 0); },
       "C:\\FILES\\GAMES\\F1.ZIP", "/FILES/games/F1.ZIP"},
      {"made by another", [&] { Touch("FILES/games/F4.Zip"); }, "C:\\FILES\\GAMES\\F4.ZIP",
       "/FILES/games/F4.Zip"},
      {"the folder spelt as the path spells it, made by another",
       [&] {
         MakeDir("FILES/GAMES");
         Touch("FILES/GAMES/f2.zip");
       },
       "C:\\FILES\\GAMES\\F2.ZIP", "/FILES/GAMES/f2.zip"},
      {"and gone again",
       [&] {
         Unlink("FILES/GAMES/f2.zip");
         ASSERT_EQ(rmdir(Host("FILES/GAMES").c_str()), 0);
       },
       "C:\\FILES\\GAMES\\F2.ZIP", "/FILES/games/f2.zip"},
      {"a second variant of the folder", [&] { MakeDir("FILES/Games"); },
       "C:\\FILES\\GAMES\\F3.ZIP", "FAILED"},
      {"the first one renamed away",
       [&] {
         Rename("FILES/games", "FILES/old");
         Touch("FILES/Games/f3.zip");
       },
       "C:\\FILES\\GAMES\\F3.ZIP", "/FILES/Games/f3.zip"},
      {"the folder above renamed away", [&] { Rename("FILES", "OLDFILES"); },
       "C:\\FILES\\GAMES\\F3.ZIP", "/FILES/GAMES/F3.ZIP"},
  };
  LookUpAfterEach(steps);
}

TEST_P(IndexTest, ChangesByAnotherAmongTheLayersManyRemovalsAreSeen) {
  // A folder the layer removes file after file from is known in fewer steps; whatever another
  // program changes there meanwhile, the next lookup must see, and the layer's removals land.
  for (int f = 0; f < 40; ++f) Touch("DATA/f" + std::to_string(f) + ".zip");
  const auto remove = [](int f) {
    ASSERT_EQ(dos::Remove(("C:\\DATA\\F" + std::to_string(f) + ".ZIP").c_str()), 0) << f;
  };
  const Step steps[] = {
      {"removed by the layer, many in a row",
       [&] {
         for (int f = 0; f < 20; ++f) remove(f);
       },
       "C:\\DATA\\F0.ZIP", "/DATA/F0.ZIP"},
      {"one not removed", [] {}, "C:\\DATA\\F20.ZIP", "/DATA/f20.zip"},
      {"removed by another", [&] { Unlink("DATA/f20.zip"); }, "C:\\DATA\\F20.ZIP", "/DATA/F20.ZIP"},
      {"removed by another, then one by the layer",
       [&] {
         Unlink("DATA/f21.zip");
         remove(22);
       },
       "C:\\DATA\\F21.ZIP", "/DATA/F21.ZIP"},
      {"a second spelling made by another", [&] { Touch("DATA/F23.Zip"); }, "C:\\DATA\\F23.ZIP",
       "FAILED"},
      {"the first spelling removed by another", [&] { Unlink("DATA/f23.zip"); },
       "C:\\DATA\\F23.ZIP", "/DATA/F23.Zip"},
      {"renamed away by another", [&] { Rename("DATA/f24.zip", "DATA/g24.zip"); },
       "C:\\DATA\\F24.ZIP", "/DATA/F24.ZIP"},
      {"and there", [] {}, "C:\\DATA\\G24.ZIP", "/DATA/g24.zip"},
      {"removed by another, then by the layer",
       [&] {
         Unlink("DATA/f25.zip");
         EXPECT_EQ(dos::Remove("C:\\DATA\\F25.ZIP"), -1);
         EXPECT_EQ(errno, ENOENT);
       },
       "C:\\DATA\\F25.ZIP", "/DATA/F25.ZIP"},
      {"the spelling as given made and removed by another, the other one moved by the layer",
       [&] {
         MakeDir("STORE");
         Touch("DATA/F26.ZIP");
         EXPECT_EQ(Resolve("C:\\DATA\\F26.ZIP"), "/DATA/F26.ZIP");
         Unlink("DATA/F26.ZIP");
         ASSERT_EQ(dos::RenameNew("C:\\DATA\\F26.ZIP", "C:\\STORE\\F26.ZIP"), 0);
       },
       "C:\\STORE\\F26.ZIP", "/STORE/F26.ZIP"},
      {"and gone from where it was", [] {}, "C:\\DATA\\F26.ZIP", "/DATA/F26.ZIP"},
      {"removed by another, then moved by the layer",
       [&] {
         Unlink("DATA/f27.zip");
         EXPECT_EQ(dos::RenameNew("C:\\DATA\\F27.ZIP", "C:\\STORE\\F27.ZIP"), -1);
         EXPECT_EQ(errno, ENOENT);
       },
       "C:\\STORE\\F27.ZIP", "/STORE/F27.ZIP"},
      {"a folder made by another",
       [&] {
         MakeDir("DATA/sub");
         Touch("DATA/sub/x.txt");
       },
       "C:\\DATA\\SUB\\X.TXT", "/DATA/sub/x.txt"},
      {"that folder renamed away, another spelling made",
       [&] {
         Rename("DATA/sub", "DATA/old");
         MakeDir("DATA/SUB");
       },
       "C:\\DATA\\SUB\\X.TXT", "/DATA/SUB/X.TXT"},
      {"the folder itself replaced",
       [&] {
         Rename("DATA", "OLD");
         MakeDir("DATA");
         Touch("DATA/F30.zip");
       },
       "C:\\DATA\\F30.ZIP", "/DATA/F30.zip"},
      {"the layer removes from the old one", [&] { ASSERT_EQ(dos::Remove("C:\\OLD\\F31.ZIP"), 0); },
       "C:\\OLD\\F31.ZIP", "/OLD/F31.ZIP"},
      {"the new one", [] {}, "C:\\DATA\\F31.ZIP", "/DATA/F31.ZIP"},
  };
  LookUpAfterEach(steps);
  EXPECT_EQ(access(Host("OLD/f19.zip").c_str(), F_OK), -1);
  EXPECT_EQ(access(Host("OLD/f32.zip").c_str(), F_OK), 0);
}

TEST_P(IndexTest, AFolderWhoseNamesAreFoundAsSpeltStillSeesEveryChange) {
  // Names found as spelt again and again have their folder indexed: what another program changes
  // there must still be seen by the next lookup.
  for (int f = 0; f < 40; ++f) {
    const std::string name = "F" + std::to_string(f) + ".ZIP";
    Touch("DATA/" + name);
    EXPECT_EQ(Resolve("C:\\DATA\\" + name), "/DATA/" + name);
  }
  const Step steps[] = {
      {"removed by another, another spelling made",
       [&] {
         Unlink("DATA/F1.ZIP");
         Touch("DATA/f1.zip");
       },
       "C:\\DATA\\F1.ZIP", "/DATA/f1.zip"},
      {"made by another", [&] { Touch("DATA/New.Zip"); }, "C:\\DATA\\NEW.ZIP", "/DATA/New.Zip"},
      {"two spellings made by another",
       [&] {
         Touch("DATA/x.txt");
         Touch("DATA/X.Txt");
       },
       "C:\\DATA\\X.TXT", "FAILED"},
      {"the one as spelt removed by another, after the layer's removals",
       [&] {
         for (int f = 10; f < 30; ++f) {
           ASSERT_EQ(dos::Remove(("C:\\DATA\\F" + std::to_string(f) + ".ZIP").c_str()), 0);
         }
         Touch("DATA/f3.zip");
         EXPECT_EQ(Resolve("C:\\DATA\\F3.ZIP"), "/DATA/F3.ZIP");
         Unlink("DATA/F3.ZIP");
       },
       "C:\\DATA\\F3.ZIP", "/DATA/f3.zip"},
  };
  LookUpAfterEach(steps);
}

TEST_P(IndexTest, APathIntoTheFolderLastWalkedSeesItsFoldersChange) {
  // The files of one folder are looked up one after another; a change of a folder on the way
  // must still be seen by the next path into it.
  MakeDir("DATA/SUB");
  for (int f = 0; f < 40; ++f) {
    const std::string name = "F" + std::to_string(f) + ".ZIP";
    Touch("DATA/SUB/" + name);
    EXPECT_EQ(Resolve("C:\\DATA\\SUB\\" + name), "/DATA/SUB/" + name);
  }
  const Step steps[] = {
      {"the same folder, spelt otherwise", [] {}, "c:\\data\\sub\\f2.zip", "/DATA/SUB/F2.ZIP"},
      {"a last name with a dot to drop", [] {}, "C:\\DATA\\SUB\\F3.ZIP.", "/DATA/SUB/F3.ZIP"},
      {"a last name that climbs", [] {}, "C:\\DATA\\SUB\\..", "/DATA"},
      {"the folder renamed away, another spelling of it made",
       [&] {
         Rename("DATA/SUB", "DATA/OLD");
         MakeDir("DATA/sub");
         Touch("DATA/sub/F1.ZIP");
       },
       "C:\\DATA\\SUB\\F1.ZIP", "/DATA/sub/F1.ZIP"},
      {"the folder as spelt made again", [&] { MakeDir("DATA/SUB"); }, "C:\\DATA\\SUB\\F1.ZIP",
       "/DATA/SUB/F1.ZIP"},
      {"the folder above renamed away",
       [&] {
         Rename("DATA", "GONE");
         MakeDir("DATA");
         MakeDir("DATA/SUB");
         Touch("DATA/SUB/F5.ZIP");
       },
       "C:\\DATA\\SUB\\F5.ZIP", "/DATA/SUB/F5.ZIP"},
      {"a file of the old folder", [] {}, "C:\\DATA\\SUB\\F6.ZIP", "/DATA/SUB/F6.ZIP"},
      {"found in the old one", [] {}, "C:\\GONE\\OLD\\F6.ZIP", "/GONE/OLD/F6.ZIP"},
  };
  LookUpAfterEach(steps);
  EXPECT_EQ(access(Host("DATA/SUB/F6.ZIP").c_str(), F_OK), -1);
}

INSTANTIATE_TEST_SUITE_P(Index, IndexTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "ByTimeStamps"; });

TEST_F(DosTest, AnIndexReadLongAfterTheLastChangeStillSeesTheNextOne) {
  // Read when its time stamps are older than any clock tick, the index is trusted; a change right
  // after that must still be noticed.
  dos::detail::WatchDirectories(false);
  MakeDir("DATA");
  WriteFile("DATA/games.dir", "");
  Map('C');
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::string host;
  ASSERT_TRUE(dos::HostPath("C:\\DATA\\GAMES.DIR", host));
  EXPECT_EQ(host, Host("DATA/games.dir"));
  WriteFile("DATA/Games.Dir", "");
  EXPECT_FALSE(dos::HostPath("C:\\DATA\\GAMES.DIR", host));
  unlink(Host("DATA/games.dir").c_str());
  ASSERT_TRUE(dos::HostPath("C:\\DATA\\GAMES.DIR", host));
  EXPECT_EQ(host, Host("DATA/Games.Dir"));
  dos::detail::WatchDirectories(true);
}

}  // namespace
