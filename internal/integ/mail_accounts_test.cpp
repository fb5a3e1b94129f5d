#include "integ/mail_accounts.h"

#include <gtest/gtest.h>

#include "integ/secret.h"
#include "testutil/temp_dir.h"

namespace vantorel::integ {
namespace {

config::EmailAccount acct(std::string id, std::string pw) {
  config::EmailAccount a;
  a.id = std::move(id);
  a.host = "  imap.example.com ";
  a.user = " ann ";
  a.password = std::move(pw);
  return a;
}

TEST(MailAccounts, SaveKeepsProtectsAndFillsIn) {
  testutil::TempDir dir;
  SetSecretDir(dir.path());
  std::string stored = *Protect("old secret");
  std::vector<config::EmailAccount> before = {acct("a", stored), acct("legacy", "plain pw"),
                                              acct("gone", *Protect("x1234"))};

  // What the UI shows: no password leaves the program.
  auto shown = MaskPasswords(before);
  EXPECT_EQ(shown[0].password, "saved");
  EXPECT_EQ(shown[1].password, "saved");
  EXPECT_EQ(MaskPasswords({acct("n", "")})[0].password, "");

  int ids = 0;
  auto newID = [&] { return "id" + std::to_string(++ids); };
  auto out =
      AccountsToSave({shown[0], shown[1], acct("", "fresh"), acct("new", "saved")}, before, newID);
  ASSERT_TRUE(out) << out.error().What();
  ASSERT_EQ(out->size(), 4u);
  EXPECT_EQ((*out)[0].password, stored);  // unchanged, not protected twice
  EXPECT_EQ((*out)[0].host, "imap.example.com");
  EXPECT_EQ((*out)[0].user, "ann");
  EXPECT_EQ((*out)[0].port, 993);
  // The older plain password now stored protected.
  EXPECT_EQ((*out)[1].password.rfind("dpapi:", 0), 0u);
  EXPECT_EQ(*Unprotect((*out)[1].password), "plain pw");
  EXPECT_EQ((*out)[2].id, "id1");
  EXPECT_EQ(*Unprotect((*out)[2].password), "fresh");
  // A new id with "saved" has nothing to keep.
  EXPECT_EQ((*out)[3].password, "");

  // Tests take the stored password for "saved" and an empty one, else what was sent.
  EXPECT_EQ(WithStoredPassword(acct("a", "saved"), before).password, stored);
  EXPECT_EQ(WithStoredPassword(acct("a", ""), before).password, stored);
  EXPECT_EQ(WithStoredPassword(acct("a", "typed"), before).password, "typed");
  EXPECT_EQ(WithStoredPassword(acct("zz", "saved"), before).password, "saved");
  SetSecretDir("");
}

}  // namespace
}  // namespace vantorel::integ
