#include "integ/imap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "integ/mail_header.h"
#include "integ/testing/tls_peer.h"
#include "testutil/temp_dir.h"

namespace vantorel::integ {
namespace {

using namespace std::chrono_literals;
using testing::Peer;

// A reader over fixed bytes handed out in small chunks, so lines and literals straddle reads.
LineReader reader(std::string data, size_t chunk = 7) {
  auto pos = std::make_shared<size_t>(0);
  auto d = std::make_shared<std::string>(std::move(data));
  return LineReader([pos, d, chunk](char* buf, size_t n) -> base::Result<size_t> {
    size_t k = std::min({n, chunk, d->size() - *pos});
    std::memcpy(buf, d->data() + *pos, k);
    *pos += k;
    return k;
  });
}

TEST(LineReader, LinesAndLiterals) {
  auto r = reader(
      "* OK hi\r\n"
      "* 2 FETCH (BODY[] {5}\r\nab\r\nc)\r\n"
      "* 3 FETCH (A {2}\r\nxy B {3}\r\nzzz)\r\n"
      "* empty literal {0}\r\n tail\r\n"
      "last\n");
  EXPECT_EQ(*r.readLine(), "* OK hi");
  EXPECT_EQ(*r.readLine(), "* 2 FETCH (BODY[] {5}\nab\r\nc)");
  EXPECT_EQ(*r.readLine(), "* 3 FETCH (A {2}\nxy B {3}\nzzz)");
  EXPECT_EQ(*r.readLine(), "* empty literal {0}\n tail");
  EXPECT_EQ(*r.readLine(), "last");
  auto end = r.readLine();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().Kind(), base::ErrorKind::EndOfFile);
}

TEST(LineReader, Caps) {
  {
    auto r = reader("* x {1048577}\r\n" + std::string(10, 'a'));
    EXPECT_EQ(r.readLine().error().What(), "mail server sent an oversized reply");
  }
  {
    auto r = reader("* x {1048576}\r\n" + std::string(1048576, 'a') + ")\r\n", 4096);
    auto l = r.readLine();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size(), std::string("* x {1048576}\n").size() + 1048576 + 1);
  }
  {
    auto r = reader(std::string(kMaxAnswer + 10, 'a'), 65536);
    EXPECT_EQ(r.readLine().error().What(), "mail server sent an oversized reply");
  }
  {
    // Literal after literal cannot grow one answer past the cap.
    std::string chunk = "{1000000}\r\n" + std::string(1000000, 'b');
    std::string all = "*";
    for (int i = 0; i < 6; ++i) all += chunk;
    auto r = reader(all + "\r\n", 65536);
    EXPECT_EQ(r.readLine().error().What(), "mail server sent an oversized reply");
  }
}

TEST(IMAPAnswers, Parsing) {
  EXPECT_EQ(quote(R"(pa"ss\word)"), R"("pa\"ss\\word")");
  EXPECT_EQ(statusUnseen({"* STATUS INBOX (UNSEEN 4)"}), 4);
  EXPECT_EQ(statusUnseen({"* STATUS INBOX (unseen 4)", "* STATUS INBOX (MESSAGES 9 UNSEEN 12)"}),
            12);
  EXPECT_EQ(statusUnseen({"* STATUS INBOX (MESSAGES 9)"}), 0);
  EXPECT_EQ(statusUnseen({"* STATUS INBOX (UNSEEN x)"}), 0);
  EXPECT_EQ(newestUID({"* SEARCH 4 19 7", "* search 31"}), 31);
  EXPECT_EQ(newestUID({"* SEARCH"}), 0);
  EXPECT_EQ(newestUID({"* SEARCH 2 x 3a"}), 2);
  EXPECT_EQ(tagResult("OK done"), "");
  EXPECT_EQ(tagResult("ok done"), "");
  EXPECT_EQ(tagResult("NO [AUTHENTICATIONFAILED] Authentication failed. "),
            "NO [AUTHENTICATIONFAILED] Authentication failed.");
  std::string from, subject;
  fetchedHeader({"* 2 FETCH (UID 2 BODY[HEADER.FIELDS (FROM SUBJECT)] {80}\n"
                 "From: \"Doe, Jane\" <jane@example.com>\r\nSubject: Lunch\r\n \tplans\r\n\r\n)"},
                from, subject);
  EXPECT_EQ(from, "Doe, Jane");
  EXPECT_EQ(subject, "Lunch plans");
  fetchedHeader({"* 2 FETCH (UID 2)"}, from, subject);
  EXPECT_EQ(from, "");
  EXPECT_EQ(subject, "");
}

TEST(MailHeader, EncodedWords) {
  struct Case {
    std::string in, want;
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"=?UTF-8?B?SsO8cmdlbg==?=", "Jürgen"},
      {"=?iso-8859-1?q?Gr=FC=DFe_aus?= Bern", "Grüße aus Bern"},
      {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},
      {"=?US-ASCII?Q?x?= y", "x y"},
      {"=?KOI8-R?B?8NLJ18XU?=", "", false},
      {"=?UTF-8?B?not base64!?=", "=?UTF-8?B?not base64!?="},
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"50% =? off", "50% =? off"},
  };
  for (const auto& c : cases) {
    auto r = decodeHeader(c.in);
    ASSERT_EQ(bool(r), c.ok) << c.in;
    if (r) {
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

TEST(MailHeader, Senders) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Jane Doe <jane@example.com>", "Jane Doe"},
      {"\"Doe, Jane\" <jane@example.com>", "Doe, Jane"},
      {"=?UTF-8?B?SsO8cmdlbg==?= <j@example.com>", "Jürgen"},
      {"=?UTF-8?Q?J=C3=BC?= =?UTF-8?Q?rgen?= <j@example.com>", "Jürgen"},
      {"jane@example.com", "jane@example.com"},
      {"<jane@example.com>", "jane@example.com"},
      {"jane@example.com (Jane)", "jane@example.com"},
      // Not one valid address: the field's text, decoded.
      {"a@b.c, d@e.f", "a@b.c, d@e.f"},
      {"=?UTF-8?Q?Caf=C3=A9?= team", "Café team"},
      {"Undisclosed recipients:;", "Undisclosed recipients:;"},
      {"=?KOI8-R?B?8NLJ18XU?=", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(senderOf(in), want) << in;
}

TEST(MailHeader, Block) {
  auto h = readHeader("From: a@b\nSubject: one\r\n  two\nSubject: second\n\nBody: no\n");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->at("subject"), "one two");
  EXPECT_EQ(h->at("from"), "a@b");
  EXPECT_FALSE(h->count("body"));
  EXPECT_FALSE(readHeader("no colon here\n"));
  EXPECT_FALSE(readHeader(" starts folded\n"));
  EXPECT_TRUE(readHeader("Subject: at the end"));
}

TEST(CheckIMAP, RefusesLineBreaksBeforeConnecting) {
  for (const auto& [user, pw, folder] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"a\r\nn2 DELETE INBOX", "p", ""},
           {"a", "p\n", ""},
           {"a", "p", std::string("X\0Y", 3)}}) {
    auto r = CheckIMAP("127.0.0.1", 1, user, pw, folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), "the user name, password and folder cannot hold line breaks");
  }
}

struct Scripted : ::testing::Test {
  testutil::TempDir dir;
  IMAPOptions opts;
  void SetUp() override {
    ASSERT_TRUE(testing::MakeCert(dir.path(), "localhost"));
    opts.extraCAFile = dir.File("cert.pem");
    opts.cmdTimeout = 300ms;  // silence tests end quickly
  }
  base::Result<MailCheck> run(std::function<void(Peer&)> script, std::string host = "localhost",
                              std::string password = "pw") {
    testing::Responder r(dir.path(), std::move(script));
    return CheckIMAP(opts, host, r.Port(), "ann", password, "");
  }
};

// Signs in, then answers by command in order.
void login(Peer& p) {
  p.Send("* OK ready\r\n");
  EXPECT_EQ(p.Line(), R"(n1 LOGIN "ann" "pw")");
  p.Send("n1 OK signed in\r\n");
}

TEST_F(Scripted, FullDialogueWithLiteral) {
  std::vector<std::string> seen;
  auto r = run([&](Peer& p) {
    login(p);
    seen.push_back(p.Line());
    p.Send("* STATUS \"INBOX\" (UNSEEN 3)\r\nn2 OK\r\n");
    seen.push_back(p.Line());
    p.Send("n3 OK [READ-ONLY] done\r\n");
    seen.push_back(p.Line());
    p.Send("* SEARCH 5 9 7\r\nn4 OK\r\n");
    seen.push_back(p.Line());
    std::string hdr = "Subject: =?UTF-8?Q?Caf=C3=A9?=\r\nFrom: Bob <bob@x.org>\r\n\r\n";
    p.Send("* 9 FETCH (UID 9 BODY[HEADER.FIELDS (FROM SUBJECT)] {" + std::to_string(hdr.size()) +
           "}\r\n" + hdr + ")\r\nn5 OK\r\n");
    seen.push_back(p.Line());
    p.Send("* BYE\r\nn6 OK\r\n");
  });
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->Unread, 3);
  EXPECT_EQ(r->UID, 9);
  EXPECT_EQ(r->From, "Bob");
  EXPECT_EQ(r->Subject, "Café");
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                R"(n2 STATUS "INBOX" (UNSEEN))", R"(n3 EXAMINE "INBOX")", "n4 UID SEARCH UNSEEN",
                "n5 UID FETCH 9 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])", "n6 LOGOUT"}));
}

TEST_F(Scripted, RefusalsAndSilence) {
  // Sign-in refused: no LOGOUT follows.
  std::string after = "unset";
  auto r = run([&](Peer& p) {
    p.Send("* OK\r\n");
    p.Line();
    p.Send("n1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    after = p.Line();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "sign-in failed (for Gmail, use an app password): NO [AUTHENTICATIONFAILED] "
            "Authentication failed.");
  EXPECT_EQ(after, "");

  // STATUS refused: its text is the error, and LOGOUT is still sent.
  std::string logout;
  r = run([&](Peer& p) {
    login(p);
    p.Line();
    p.Send("n2 BAD unknown mailbox\r\n");
    logout = p.Line();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "BAD unknown mailbox");
  EXPECT_EQ(logout, "n3 LOGOUT");

  // A refused EXAMINE keeps the count.
  r = run([&](Peer& p) {
    login(p);
    p.Line();
    p.Send("* STATUS INBOX (UNSEEN 2)\r\nn2 OK\r\n");
    p.Line();
    p.Send("n3 NO no\r\n");
    p.Line();
    p.Send("n4 OK\r\n");
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Unread, 2);
  EXPECT_EQ(r->UID, 0);

  // A greeting that never comes.
  r = run([&](Peer& p) { p.WaitClose(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "i/o timeout");

  // Silence after a command, with LOGOUT tried on the way out.
  r = run([&](Peer& p) {
    login(p);
    p.WaitClose();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "i/o timeout");
}

TEST_F(Scripted, EchoedPasswordIsHidden) {
  // The password travels quoted, with its quotes and backslashes escaped: every form is hidden.
  for (const std::string pw : {"pw", "Pa\"ss\\word", "a\\\\b", "\"\""}) {
    auto r = run(
        [&](Peer& p) {
          p.Send("* OK\r\n");
          std::string l = p.Line();
          p.Send("n1 BAD no such command: " + l.substr(3) + " (raw " + pw + ")\r\n");
        },
        "localhost", pw);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(),
              "sign-in failed (for Gmail, use an app password): BAD no such command: LOGIN "
              "\"ann\" \"***\" (raw ***)")
        << pw;
  }
}

TEST_F(Scripted, OversizedAndEndless) {
  auto r = run([&](Peer& p) {
    login(p);
    p.Line();
    p.Send("* STATUS INBOX {2000000}\r\n");
    p.WaitClose();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "mail server sent an oversized reply");

  r = run([&](Peer& p) {
    login(p);
    p.Line();
    std::string chunk(65536, 'x');
    for (int i = 0; i < 80; ++i) p.Send(chunk);
    p.WaitClose();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "mail server sent an oversized reply");
}

TEST_F(Scripted, CertificateNamesAreChecked) {
  auto r = run([](Peer& p) { p.WaitClose(); }, "127.0.0.1");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().What().rfind("could not connect to 127.0.0.1: tls: certificate verify failed", 0),
      0u)
      << r.error().What();
  // Without the extra CA the self-made certificate is not trusted.
  opts.extraCAFile.clear();
  r = run([](Peer& p) { p.WaitClose(); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().What().find("certificate verify failed"), std::string::npos);
  // Nobody listening.
  r = CheckIMAP(opts, "localhost", testing::FreePort(), "a", "b", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What().rfind("could not connect to localhost: dial tcp localhost:", 0), 0u)
      << r.error().What();
}

void writeMail(const std::string& path, const std::string& from, const std::string& subject) {
  std::ofstream(path) << "From: " << from << "\r\nSubject: " << subject
                      << "\r\nTo: ann@example.com\r\n\r\nHello\r\n";
}

TEST(Dovecot, RealServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "the private dovecot runs its mail processes as nobody";
  testutil::TempDir dir;
  const std::string password = R"(pa"ss\word)";
  testing::Dovecot dv(dir.path(), "ann", password);
  writeMail(dv.Maildir() + "/cur/1700000000.M0P1.test:2,S", "old@example.com", "seen already");
  writeMail(dv.Maildir() + "/new/1700000001.M1P1.test", "=?UTF-8?B?SsO8cmdlbg==?= <j@example.com>",
            "=?ISO-8859-1?Q?Gr=FC=DFe?= aus Bern");
  ASSERT_TRUE(dv.Start()) << dv.Log();
  IMAPOptions opts;
  opts.extraCAFile = dir.File("cert.pem");

  for (int round = 0; round < 2; ++round) {  // the second round finds nothing marked seen
    auto r = CheckIMAP(opts, "localhost", dv.Port(), "ann", password, "");
    ASSERT_TRUE(r) << r.error().What() << "\n" << dv.Log();
    EXPECT_EQ(r->Unread, 1);
    EXPECT_GT(r->UID, 0);
    EXPECT_EQ(r->From, "Jürgen");
    EXPECT_EQ(r->Subject, "Grüße aus Bern");
  }
  auto empty = CheckIMAP(opts, "localhost", dv.Port(), "ann", password, "Nope");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().What().find("NO"), std::string::npos);

  auto wrong = CheckIMAP(opts, "localhost", dv.Port(), "ann", "guess", "");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().What().rfind("sign-in failed (for Gmail, use an app password): NO", 0),
            0u)
      << wrong.error().What();

  auto host = CheckIMAP(opts, "127.0.0.1", dv.Port(), "ann", password, "");
  ASSERT_FALSE(host);
  EXPECT_NE(host.error().What().find("certificate verify failed"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::integ
