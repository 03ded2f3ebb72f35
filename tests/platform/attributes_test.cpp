// DOS attributes: read-only from the owner's write bit, the rest from Samba's user.DOSATTRIB.
#include <cerrno>
#include <string>

#include "dos.h"
#include "dos_fixture.h"

namespace {

class AttributeTest : public DosTest {
 protected:
  void SetUp() override {
    MakeDir("DATA");
    WriteFile("DATA/FILE.DIR", "x");
    Map('C');
  }
  unsigned Attributes(const char* path = "C:\\DATA\\FILE.DIR") {
    unsigned attributes = 0xFFFF;
    EXPECT_EQ(dos::GetAttributes(path, attributes), 0) << path;
    return attributes;
  }
  void RequireExtendedAttributes() {
    if (!StoreDosAttrib("DATA/FILE.DIR", "0x20")) {
      GTEST_SKIP() << "the temporary file system keeps no extended attributes";
    }
  }
};

TEST_F(AttributeTest, FilesWithoutStoredAttributes) {
  EXPECT_EQ(Attributes(), unsigned(dos::kArchive));
  EXPECT_EQ(Attributes("C:\\DATA"), unsigned(dos::kDirectory));
  MakeReadOnly("DATA/FILE.DIR");
  EXPECT_EQ(Attributes(), unsigned(dos::kReadOnly | dos::kArchive));
  unsigned attributes = 0;
  EXPECT_EQ(dos::GetAttributes("C:\\DATA\\NONE.DIR", attributes), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(AttributeTest, SambaTextAndBinaryFormsAreRead) {
  RequireExtendedAttributes();
  using namespace std::string_literals;
  const struct {
    std::string stored;
    unsigned attributes;
  } cases[] = {
      {"0x22", dos::kHidden | dos::kArchive},
      {"0x6\0"s, dos::kHidden | dos::kSystem},
      // Samba 4.0 to 4.8: text, then version 3 info with the attribute marked valid.
      {"0x20\0\0\3\0\3\0\0\0\x11\0\0\0\x22\0\0\0"s, dos::kHidden | dos::kArchive},
      // Samba 4.9 and later: empty text, then version 5 info.
      {"\0\0\5\0\5\0\0\0\x11\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0"s, dos::kSystem},
      // Version 3 info whose attribute is not marked valid: the text counts.
      {"0x2\0\3\0\3\0\x10\0\0\0\x22\0\0\0"s, dos::kHidden},
      {"junk", dos::kArchive},  // unreadable: as if nothing were stored
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(StoreDosAttrib("DATA/FILE.DIR", c.stored));
    EXPECT_EQ(Attributes(), c.attributes) << c.stored;
  }
}

TEST_F(AttributeTest, ReadOnlyIsTheOwnersWriteBit) {
  ASSERT_EQ(dos::SetAttributes("C:\\DATA\\FILE.DIR", dos::kReadOnly | dos::kArchive), 0);
  EXPECT_EQ(Attributes(), unsigned(dos::kReadOnly | dos::kArchive));
  EXPECT_EQ(StoredDosAttrib("DATA/FILE.DIR"), "NONE");  // nothing needed storing
  ASSERT_EQ(dos::SetAttributes("C:\\DATA\\FILE.DIR", 0), 0);
  EXPECT_EQ(Attributes() & dos::kReadOnly, 0u);
}

TEST_F(AttributeTest, HiddenAndSystemAreStoredAsSambaDoes) {
  RequireExtendedAttributes();
  ASSERT_EQ(dos::SetAttributes("C:\\DATA\\FILE.DIR", dos::kReadOnly | dos::kHidden), 0);
  EXPECT_EQ(Attributes(), unsigned(dos::kReadOnly | dos::kHidden));
  EXPECT_EQ(StoredDosAttrib("DATA/FILE.DIR"), std::string("0x3\0", 4));
  // Changing a read-only file's stored attributes works and leaves it read-only.
  ASSERT_EQ(dos::SetAttributes("C:\\DATA\\FILE.DIR", dos::kReadOnly | dos::kSystem), 0);
  EXPECT_EQ(Attributes(), unsigned(dos::kReadOnly | dos::kSystem));
  ASSERT_EQ(dos::SetAttributes("C:\\DATA\\FILE.DIR", 0), 0);
  EXPECT_EQ(Attributes(), 0u);
  EXPECT_EQ(dos::Remove("C:\\DATA\\FILE.DIR"), 0);
}

TEST_F(AttributeTest, TheBinaryFormIsChangedInPlace) {
  RequireExtendedAttributes();
  using namespace std::string_literals;
  const std::string stored = "\0\0\5\0\5\0\0\0\x11\0\0\0\x20\0\0\0\x12\x34\x56\x78\0\0\0\0"s;
  ASSERT_TRUE(StoreDosAttrib("DATA/FILE.DIR", stored));
  ASSERT_EQ(dos::SetAttributes("C:\\DATA\\FILE.DIR", dos::kHidden | dos::kArchive), 0);
  std::string expected = stored;
  expected[12] = '\x22';  // the attribute word; the creation time after it is kept
  EXPECT_EQ(StoredDosAttrib("DATA/FILE.DIR"), expected);
}

}  // namespace
