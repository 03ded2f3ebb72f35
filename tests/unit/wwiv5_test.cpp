// WWIV 5's JSON files as Culler reads them: the data directory config.json names, and the
// directories of dirs.json.
#include <gtest/gtest.h>

#include "culler.h"

namespace {

// Feeds JSON text straight to the two readers, so no file on disk is involved. Each reader returns
// an optional and reports through the string passed by reference; a refusal must come back as an
// empty optional together with a message. The first test checks that pairing in both directions
// for the data directory, and the second checks a good directory list before its broken ones.
TEST(Wwiv5ConfigTest, TakesTheDatadirOfTheConfigAsWritten) {
  const struct {
    const char* name;
    std::string json;
    std::optional<std::string> dataDir;
  } cases[] = {
      {"relative", R"({"version": 1, "config": {"systemname": "x", "datadir": "data"}})", "data"},
      {"absolute, with its separator", R"({"config": {"datadir": "/srv/bbs/data/"}})",
       "/srv/bbs/data/"},
      {"a Windows path", R"({"config": {"datadir": "C:\\wwiv\\data"}})", "C:\\wwiv\\data"},
      {"not JSON", R"({"config": {"datadir": "data")", std::nullopt},
      {"empty", "", std::nullopt},
      {"no datadir", R"({"version": 1, "config": {"dloadsdir": "dloads"}})", std::nullopt},
      {"an empty datadir", R"({"config": {"datadir": ""}})", std::nullopt},
      {"a datadir that is no text", R"({"config": {"datadir": 7}})", std::nullopt},
      {"a datadir outside the config", R"({"datadir": "data"})", std::nullopt},
      {"a config that is no object", R"({"config": "data"})", std::nullopt},
      {"a list", R"(["data"])", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    EXPECT_EQ(Wwiv5DataDir(c.json, problem), c.dataDir);
    EXPECT_EQ(problem.empty(), c.dataDir.has_value()) << problem;
  }
}

TEST(Wwiv5DirectoriesTest, GivesEveryDirectoryInOrderWithItsWholePath) {
  // 98 characters in all (7 + 90 + 1), so a path cut to a shorter fixed length fails the
  // comparison below.
  const std::string longPath = "dloads/" + std::string(90, 'x') + "/";
  std::string problem;
  const auto dirs = Wwiv5Directories(R"({"version": 1, "dirs": [
      {"name": "Sysop", "filename": "SYSOP", "path": "dloads/sysop/", "maxfiles": 50},
      {"name": "Long", "filename": "long", "path": ")" +
                                         longPath + R"("},
      {"name": "No path", "filename": "nopath"}]})",
                                     problem);
  ASSERT_TRUE(dirs.has_value()) << problem;
  ASSERT_EQ(dirs->size(), 3u);
  EXPECT_EQ((*dirs)[0].filename, "SYSOP");
  EXPECT_EQ((*dirs)[0].path, "dloads/sysop/");
  EXPECT_EQ((*dirs)[1].path, longPath);
  // A missing path is no error: the entry stays in the list with an empty path.
  EXPECT_EQ((*dirs)[2].path, "");

  for (const char* broken :
       {"", "{\"dirs\": [", "{\"version\": 1}", "{\"dirs\": {}}", "[]", "null"}) {
    SCOPED_TRACE(broken);
    // The string is shared by the whole test; without clearing it, an earlier message would
    // satisfy the check below.
    problem.clear();
    EXPECT_FALSE(Wwiv5Directories(broken, problem).has_value());
    EXPECT_FALSE(problem.empty());
  }
}

}  // namespace
