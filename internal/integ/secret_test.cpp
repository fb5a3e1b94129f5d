#include "integ/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testutil/temp_dir.h"

namespace vantorel::integ {
namespace {

TEST(Secret, ProtectAndUnprotect) {
  testutil::TempDir dir;
  SetSecretDir(dir.File("data"));
  auto p = Protect("hunter2 \"quoted\"");
  ASSERT_TRUE(p) << p.error().What();
  EXPECT_EQ(p->rfind("dpapi:", 0), 0u);
  EXPECT_EQ(p->find("hunter2"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(dir.File("data/password.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*Unprotect(*p), "hunter2 \"quoted\"");
  // A fresh nonce each time, one key.
  auto q = Protect("hunter2 \"quoted\"");
  EXPECT_NE(*p, *q);
  EXPECT_EQ(*Unprotect(*q), "hunter2 \"quoted\"");

  // Unchanged: empty, already protected, plain.
  EXPECT_EQ(*Protect(""), "");
  EXPECT_EQ(*Protect("dpapi:abc"), "dpapi:abc");
  EXPECT_EQ(*Unprotect("plain pw"), "plain pw");
  EXPECT_EQ(*Unprotect(""), "");

  // Damaged: bad Base64, too short, a flipped byte (the tag fails).
  std::string flipped = *p;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {std::string("dpapi:not base64!"), std::string("dpapi:AAAA"),
                                 std::string("dpapi:abc"), flipped}) {
    auto r = Unprotect(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().What(), "stored password is damaged") << bad;
  }
  SetSecretDir("");
}

TEST(Secret, AnotherMachinesKeyCannotRead) {
  testutil::TempDir a, b;
  SetSecretDir(a.path());
  auto p = Protect("pw");
  ASSERT_TRUE(p);
  SetSecretDir(b.path());
  ASSERT_TRUE(Protect("other"));  // b gets a key of its own
  EXPECT_EQ(Unprotect(*p).error().What(), "stored password is damaged");
  SetSecretDir("");
}

}  // namespace
}  // namespace vantorel::integ
