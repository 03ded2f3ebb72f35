// --help and --version answer before anything else, wherever they stand and whatever the
// environment: the usage or the version on standard output, exit 0, no file written.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tree.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

class UsageTest : public testsupport::BbsTest {
 protected:
  // Every file of the main and the data directory, or of `Root()` when there is no tree.
  std::map<std::string, std::string> Everything() const {
    auto files = DataFiles(Root());
    if (std::filesystem::exists(Main())) {
      for (const auto& [name, bytes] : DataFiles(Main())) files["BBS/" + name] = bytes;
      for (const auto& [name, bytes] : DataFiles(Data())) files["DATA/" + name] = bytes;
    }
    return files;
  }
};

struct Surroundings {
  const char* name;
  std::function<void(RunOptions&)> arrange;  // nullptr: a sample tree, as it is
  std::string cwd;  // "": the main directory; "root": the empty temporary folder
};

TEST_F(UsageTest, HelpAndVersionAnswerFirstAndWriteNothing) {
  const Surroundings surroundings[] = {
      {"a sample tree", nullptr, ""},
      {"an empty folder, no COMSPEC, no agreement",
       [](RunOptions& o) {
         o.env.erase("COMSPEC");
         o.unset = {"COMSPEC"};
       },
       "root"},
      {"no agreement yet, a crash marker, no CHAIN.TXT",
       [this](RunOptions&) {
         std::filesystem::remove(Main() + "/CULLER.XXX");
         std::filesystem::remove(Main() + "/CHAIN.TXT");
         bbsgen::WriteFile(Main() + "/CULLER.BUP", "ZIP\r\n");
       },
       ""},
  };
  const struct {
    std::vector<std::string> args;
    const char* starts;  // what the answer begins with, behind the program's name
  } asked[] = {
      {{"--help"}, "usage: "},
      {{"-h"}, "usage: "},
      {{"/D30", "--help"}, "usage: "},
      {{"/D-5", "help", "--help"}, "usage: "},  // even behind arguments that would be refused
      {{"--version"}, ""},
      {{"/Z", "--version", "--help"}, ""},  // the first of the two answers
  };
  // Every switch, the two forms of /P and /C! among them, and where the codes are.
  const std::vector<std::string> usage{"  /?, /H  ",
                                       "  /$  ",
                                       "  /2  ",
                                       "  /A{file}  ",
                                       "  /B, /S  ",
                                       "  /C{type}  ",
                                       "/C!: no backup",
                                       "  /D{days}  ",
                                       "  /E  ",
                                       "  /I{file}  ",
                                       "  /L  ",
                                       "  /M{path}  ",
                                       "  /N{count}  ",
                                       "  /P, /P:CSV  ",
                                       "  /Q  ",
                                       "  /R!  ",
                                       "  /T  ",
                                       "  /W{d:\\path}  ",
                                       "  /X  ",
                                       "  /Z  ",
                                       "Exit codes: 0 done;",
                                       "31 a bad argument",
                                       "man "};
  for (const std::string program : {"culler", "culler144"}) {
    for (const Surroundings& s : surroundings) {
      for (const auto& a : asked) {
        SCOPED_TRACE(program + " " + a.args.back() + " in " + s.name);
        std::filesystem::remove_all(Main());
        bbsgen::WriteTree(bbsgen::SampleTree(Root(), 2, 6, 146, 1800000000));
        RunOptions options = Options();
        if (s.arrange) s.arrange(options);
        options.cwd = s.cwd == "root" ? Root() : Main();
        if (s.cwd == "root") std::filesystem::remove_all(Main());
        const auto before = Everything();

        const RunResult result = testsupport::Run(program, a.args, options);

        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Everything(), before);
        if (a.starts[0] == '\0') {
          EXPECT_TRUE(result.out.starts_with(program + " (Culler) " CULLER_VERSION "\n"))
              << result.out;
          continue;
        }
        EXPECT_TRUE(result.out.starts_with("usage: " + program + " [switch ...]\n")) << result.out;
        for (const std::string& line : usage) {
          EXPECT_NE(result.out.find(line), std::string::npos) << line;
        }
        EXPECT_NE(result.out.find("man " + program + "\n"), std::string::npos);
      }
    }
  }
}

}  // namespace
