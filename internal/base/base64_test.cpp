/*
 * Checks round trips, known encodings, skipped line breaks and the exact offsets reported for
 * malformed text.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace vantorel::base {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  // Lengths 0 to 6 cover full groups and both padded remainders.
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x80"}) {
    auto back = DecodeBase64(EncodeBase64(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(*DecodeBase64("Zm9v\r\nYmFy"), "foobar");

  struct Bad {
    std::string_view in;
    std::string_view err;
  };
  // Offsets follow the decoder's rules: an unfinished group reports the text's length (3), and a
  // foreign character reports its own position ('!' at 2).
  for (const Bad& b : {Bad{"Zm9", "illegal base64 data at input byte 3"},
                       Bad{"Zm8", "illegal base64 data at input byte 3"},
                       Bad{"Z===", "illegal base64 data at input byte 1"},
                       Bad{"Zm8=Zm8=", "illegal base64 data at input byte 4"},
                       Bad{"Zm!v", "illegal base64 data at input byte 2"},
                       Bad{"Zm9=", "illegal base64 data at input byte 2"}}) {
    auto r = DecodeBase64(b.in);
    ASSERT_FALSE(r) << b.in;
    EXPECT_EQ(r.error().What(), b.err) << b.in;
  }
}

}  // namespace
}  // namespace vantorel::base
