// DOS wildcards and find-first/find-next with the search-attribute rule.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "dos.h"
#include "dos_fixture.h"

namespace {

// Checks the wildcard rules on bare names, then runs whole searches over a small folder mapped as
// drive D. A search starts with FindFirst and goes on with FindNext until a result other than 0,
// one FindData carrying it from call to call; its state is null again once the search has run out,
// failed or been closed. Cases that stop at the first hit therefore call FindClose themselves.
// FindEachFile, which hands names to a callback instead, is held against the same FindFirst loop.
TEST(WildcardMatch, MatchesBaseNameAndExtensionApartWithoutCase) {
  // A '?' at the end of the base name may stand for nothing, so FOO?.TXT takes FOO.TXT. Elsewhere
  // it uses up a character: in ?OO.TXT it takes the first O of OO.TXT, and one O is left for two.
  // A pattern without a dot asks for an empty extension, which is why "*" refuses README.TXT.
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.DIR", "games.dir", true},     {"*.DIR", "GAMES.DIRX", false},
      {"*.DIR", "GAMES", false},        {"*.*", "README", true},
      {"*.*", "games.dir", true},       {"FOO.*", "FOO", true},
      {"FOO.*", "FOO.DIR", true},       {"FOO.*", "foo.ext", true},
      {"FOO.*", "FOOD.EXT", false},     {"*", "README", true},
      {"*", "README.TXT", false},       {"FOO?.TXT", "FOO.TXT", true},
      {"FOO?.TXT", "FOOD.TXT", true},   {"FOO?.TXT", "FOODS.TXT", false},
      {"?OO.TXT", "OO.TXT", false},     {"G*S.DIR", "GAMES.DIR", true},
      {"G*S.DIR", "GAMER.DIR", false},  {"CLR-BU.*", "CLR-BU.ZIP", true},
      {"GAMES.DIR", "Games.Dir", true}, {"GAMES.DIR", "GAMES.EXT", false},
      {"*.TAR.GZ", "x.tar.gz", true},   {"*.", "README", true},
      {"*.", "README.TXT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos::WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

class FindTest : public DosTest {
 protected:
  void SetUp() override {
    // Makes WORK as well, which has to exist before files can be written into it. The directory's
    // own name fits *.DIR, so it would show up in the lists if directories were returned unasked.
    MakeDir("WORK/SUBDIR.DIR");
    WriteFile("WORK/games.dir", "12345");
    WriteFile("WORK/UTILS.DIR", "");
    WriteFile("WORK/LOCKED.DIR", "");
    WriteFile("WORK/GAMES.EXT", "");
    MakeReadOnly("WORK/LOCKED.DIR");
    Map('D', "WORK");
  }

  // The names found for `pattern` and `attributes`, in the order found.
  std::vector<std::string> Found(const char* pattern, unsigned attributes = 0) {
    std::vector<std::string> names;
    dos::FindData found;
    for (int result = dos::FindFirst(pattern, attributes, found); result == 0;
         result = dos::FindNext(found)) {
      names.push_back(found.name);
    }
    EXPECT_EQ(found.state, nullptr);  // released at the end
    return names;
  }
};

using Names = std::vector<std::string>;

TEST_F(FindTest, OrdinaryFilesAreFoundInNameOrderWithTheirSizes) {
  // Order goes by character code, capitals before small letters: 'U' comes before 'g', so
  // games.dir is last.
  EXPECT_EQ(Found("D:\\*.DIR"), (Names{"LOCKED.DIR", "UTILS.DIR", "games.dir"}));
  dos::FindData found;
  ASSERT_EQ(dos::FindFirst("d:/GAMES.DIR", 0, found), 0);
  // The name comes back as the host spells it, not as the pattern does.
  EXPECT_STREQ(found.name, "games.dir");
  EXPECT_EQ(found.size, 5);
  EXPECT_EQ(found.attributes, unsigned(dos::kArchive));
  dos::FindClose(found);
  EXPECT_EQ(found.state, nullptr);
}

TEST_F(FindTest, DirectoriesOnlyWhenAskedForAndNeverDotEntries) {
  EXPECT_EQ(Found("D:\\*.*", dos::kDirectory),
            (Names{"GAMES.EXT", "LOCKED.DIR", "SUBDIR.DIR", "UTILS.DIR", "games.dir"}));
  dos::FindData found;
  ASSERT_EQ(dos::FindFirst("D:\\SUB*.*", dos::kDirectory, found), 0);
  // Masked, since other attribute bits may be set beside the directory bit.
  EXPECT_EQ(found.attributes & dos::kDirectory, unsigned(dos::kDirectory));
  dos::FindClose(found);
}

TEST_F(FindTest, ReadOnlyFilesAreOrdinaryAndHiddenOrSystemOnesAreNot) {
  // UTILS.DIR becomes hidden and GAMES.EXT system. Each must then drop out of a plain search and
  // come back only when its own attribute is asked for.
  if (!StoreDosAttrib("WORK/UTILS.DIR", "0x22") || !StoreDosAttrib("WORK/GAMES.EXT", "0x24")) {
    GTEST_SKIP() << "the temporary file system keeps no extended attributes";
  }
  EXPECT_EQ(Found("D:\\*.*"), (Names{"LOCKED.DIR", "games.dir"}));
  EXPECT_EQ(Found("D:\\*.*", dos::kHidden), (Names{"LOCKED.DIR", "UTILS.DIR", "games.dir"}));
  EXPECT_EQ(Found("D:\\*.*", dos::kSystem), (Names{"GAMES.EXT", "LOCKED.DIR", "games.dir"}));
  dos::FindData found;
  ASSERT_EQ(dos::FindFirst("D:\\LOCKED.DIR", 0, found), 0);
  EXPECT_EQ(found.attributes, unsigned(dos::kReadOnly | dos::kArchive));
  dos::FindClose(found);
}

TEST_F(FindTest, PatternsRelativeToTheCurrentDirectory) {
  // WORK is the root of drive D, so the patterns below, with or without the drive letter, all
  // search the same folder.
  Enter("WORK");
  EXPECT_EQ(Found("*.EXT"), (Names{"GAMES.EXT"}));
  EXPECT_EQ(Found("D:u*.*"), (Names{"UTILS.DIR"}));
  EXPECT_EQ(Found("SUBDIR.DIR\\..\\G*.EXT"), (Names{"GAMES.EXT"}));
}

TEST_F(FindTest, NothingFoundIsENOENT) {
  dos::FindData found;
  // In turn: no name that matches, a missing folder, a path without a pattern, and a drive that is
  // not mapped.
  for (const char* pattern : {"D:\\*.ZIP", "D:\\NOWHERE\\*.*", "D:\\", "Q:\\*.*"}) {
    EXPECT_EQ(dos::FindFirst(pattern, 0, found), -1) << pattern;
    EXPECT_EQ(errno, ENOENT) << pattern;
    EXPECT_EQ(found.state, nullptr);
  }
}

TEST_F(FindTest, EntriesRemovedWhileSearchingDoNotDisturbTheSearch) {
  Names seen;
  dos::FindData found;
  for (int result = dos::FindFirst("D:\\*.DIR", 0, found); result == 0;
       result = dos::FindNext(found)) {
    seen.push_back(found.name);
    // LOCKED.DIR is read-only and Remove would refuse it with EACCES, so the attributes are
    // cleared first.
    dos::SetAttributes(("D:\\" + seen.back()).c_str(), 0);
    EXPECT_EQ(dos::Remove(("D:\\" + seen.back()).c_str()), 0) << seen.back();
  }
  EXPECT_EQ(seen, (Names{"LOCKED.DIR", "UTILS.DIR", "games.dir"}));
  EXPECT_EQ(Found("D:\\*.*"), (Names{"GAMES.EXT"}));
}

// FindEachFile hands out the files FindFirst finds with hidden and system ones, their names and
// sizes, in the host's order; a folder with nothing that matches is searched all the same, one
// that is not there cannot be.
TEST_F(FindTest, FindEachFileGivesTheFilesFindFirstFinds) {
  // Kept for the count further down; the comparison in the loop holds either way, as both sides
  // include hidden and system files.
  const bool attributesKept =
      StoreDosAttrib("WORK/UTILS.DIR", "0x22") && StoreDosAttrib("WORK/GAMES.EXT", "0x24");
  for (const char* pattern : {"D:\\*.*", "D:\\*.DIR", "d:/GAMES.DIR", "D:\\SUB*.*"}) {
    Names first;
    dos::FindData found;
    for (int result = dos::FindFirst(pattern, dos::kHidden | dos::kSystem, found); result == 0;
         result = dos::FindNext(found)) {
      first.push_back(std::string(found.name) + " " + std::to_string(found.size));
    }
    Names each;
    const long count = dos::FindEachFile(pattern, [&](const char* name, std::int64_t size) {
      each.push_back(std::string(name) + " " + std::to_string(size));
    });
    // FindFirst gives names in order and FindEachFile does not, so the second list is sorted
    // before they are compared. For SUB*.* both are empty, since only a directory matches.
    std::sort(each.begin(), each.end());
    EXPECT_EQ(each, first) << pattern;
    EXPECT_EQ(count, static_cast<long>(first.size())) << pattern;
  }
  if (attributesKept) {
    // Four files: LOCKED.DIR, UTILS.DIR, GAMES.EXT and games.dir. SUBDIR.DIR is not counted.
    EXPECT_EQ(dos::FindEachFile("D:\\*.*", [](const char*, std::int64_t) {}), 4);
  }
  // Fails the test if it is called at all, so the results 0 and -1 are both checked to come
  // without a callback.
  const auto none = [](const char*, std::int64_t) { ADD_FAILURE() << "nothing to find"; };
  EXPECT_EQ(dos::FindEachFile("D:\\*.ZIP", none), 0);
  EXPECT_EQ(dos::FindEachFile("D:\\NOWHERE\\*.*", none), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
