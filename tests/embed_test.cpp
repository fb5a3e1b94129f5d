// Files carried in the program come back byte for byte, binary bytes included.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::testembed {
std::optional<std::string_view> EmbeddedFile(std::string_view name);
std::vector<std::string_view> EmbeddedNames();
}  // namespace vantorel::testembed

TEST(Embed, BytesAndNames) {
  using namespace vantorel::testembed;
  auto f = EmbeddedFile("sample.bin");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, std::string_view("ab\0\xff\n\"\\", 7));
  EXPECT_EQ(EmbeddedFile("copy/again.bin"), f);
  EXPECT_FALSE(EmbeddedFile("missing").has_value());
  EXPECT_EQ(EmbeddedNames().size(), 2u);
}
