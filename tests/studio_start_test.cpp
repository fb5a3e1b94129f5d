// The real program end to end: started with a fake pad on a pty, temporary folders and a free
// port; its API on 127.0.0.1, its single-instance rules and its shutdown.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/file.h"
#include "base/json.h"
#include "base/process.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"
#include "media/demo.h"
#include "proto/frames.h"
#include "testutil/dial.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"
#include "testutil/http_server.h"
#include "testutil/kill_after.h"
#include "testutil/loopback_only.h"
#include "testutil/tcp_side.h"
#include "testutil/temp_dir.h"
#include "web/examples/example_plugins.h"

namespace {

using vantorel::base::Process;
using vantorel::testutil::FakePad;
using vantorel::testutil::KillAfter;
using vantorel::testutil::TempDir;
namespace json = vantorel::base::json;

// A port nobody listens on right now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Holds a port (any free one by default): a listening socket on 127.0.0.1.
struct PortHolder {
  int fd = -1;
  int port = 0;
  explicit PortHolder(int want = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(want));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~PortHolder() { ::close(fd); }
};

std::string readFile(const std::string& path) {
  auto t = vantorel::base::ReadFile(path);
  return t ? *t : std::string();
}

// One world for the program: data, runtime and config folders, a pad and stub programs.
struct World {
  TempDir dir;
  std::string data = dir.File("data");
  std::string runtime = dir.File("run");
  std::string stubs = dir.File("bin");
  std::unique_ptr<FakePad> pad;
  std::string busAddress;        // the session bus the program sees; none by default
  std::vector<std::string> env;  // more for the program's environment
  std::vector<std::string> under;  // a program the studio runs under (valgrind); none by default
  std::chrono::seconds startLimit{60};  // for its first line

  World() {
    ::mkdir(runtime.c_str(), 0700);
    ::mkdir(stubs.c_str(), 0755);
    ::mkdir(dir.File("drive").c_str(), 0755);
    pad = std::make_unique<FakePad>(dir.path());
    // The shell's opener records what it was asked to open; the PATH holds only these stubs, so
    // no browser installed here opens.
    std::string script = "#!/bin/sh\necho \"$@\" >> '" + dir.File("opened") + "'\n";
    vantorel::base::WriteFileAtomic(stubs + "/xdg-open", script, 0755);
  }

  struct Run {
    std::unique_ptr<Process> proc;
    std::string line;  // the first line on standard output
    std::string errPath;
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::duration lineAfter{};  // from the start to that line
  };

  // Starts the program and reads its first line.
  Run start(std::vector<std::string> extra, int port, const std::string& tag = "a") {
    Run r = spawn(std::move(extra), port, tag);
    readLine(r, startLimit);
    return r;
  }

  // Reads the first line of a spawned program.
  static void readLine(Run& r, std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (!r.proc) return;
    // A start that never tells its address (nor ends) fails instead of holding the test.
    KillAfter hung(*r.proc, limit);
    char c;
    while (true) {
      auto n = r.proc->Read(&c, 1);
      if (!n || *n == 0 || c == '\n') break;
      r.line += c;
    }
    r.lineAfter = std::chrono::steady_clock::now() - r.began;
  }

  // Starts the program; nothing read yet.
  Run spawn(std::vector<std::string> extra, int port, const std::string& tag = "a") {
    Run r;
    r.errPath = dir.File("stderr-" + tag);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERRFILE\""};
    argv.insert(argv.end(), under.begin(), under.end());
    argv.push_back(STUDIO_BIN);
    for (auto& a : extra) argv.push_back(a);
    for (const std::string& a :
         std::vector<std::string>{"--data", data, "--serial", pad->Path(), "--drive",
                                  dir.File("drive"), "--port", std::to_string(port)}) {
      argv.push_back(a);
    }
    vantorel::testutil::WriteLoopbackOnlySettings(data);
    r.began = std::chrono::steady_clock::now();
    // The test's own temporary folder, so a checkout under /tmp is not taken for a development
    // build that leaves the AI tools' entries alone.
    std::vector<std::string> all = {
        "ERRFILE=" + r.errPath,
        "TMPDIR=" + dir.path(),
        "XDG_RUNTIME_DIR=" + runtime,
        "DISPLAY=",
        "WAYLAND_DISPLAY=",
        "HOME=" + dir.path(),
        "XDG_CONFIG_HOME=" + dir.File("config"),
        "DBUS_SESSION_BUS_ADDRESS=" +
            (busAddress.empty() ? "unix:path=" + dir.File("no-bus") : busAddress),
        "PATH=" + stubs,
        vantorel::testutil::kLoopbackOnlyEnv};
    all.insert(all.end(), env.begin(), env.end());
    auto p = Process::Start({.argv = argv,
                             .env = std::move(all),
                             // Ends with this test however it ends, so a killed run leaves no
                             // program behind.
                             .death_signal = SIGKILL});
    EXPECT_TRUE(p);
    if (!p) return r;
    r.proc = std::move(*p);
    return r;
  }
};

int portOf(const std::string& line) {
  const std::string head = "Vantorel Studio 1.0.2 — UI: http://127.0.0.1:";
  if (line.rfind(head, 0) != 0 || line.size() < head.size() + 2 || line.back() != '/') return 0;
  std::string digits = line.substr(head.size(), line.size() - head.size() - 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoi(digits);
}

int terminate(World::Run& r) {
  ::kill(r.proc->Pid(), SIGTERM);
  return r.proc->Wait();
}

// Saves a scene through the API and makes it the pad's screen.
void saveAndShow(httplib::Client& cli, const httplib::Headers& auth, const std::string& id,
                 const std::string& scene) {
  auto saved = cli.Post("/api/scenes", auth, scene, "application/json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;
  auto shown = cli.Post("/api/scenes/" + id + "/activate", auth, "{}", "application/json");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 200) << shown->body;
}

// The bound on waiting for a scene's pictures: the start-up scene draws and copies dozens of
// them, then waits the pad's settle time, which on a loaded machine takes well over 10 s.
constexpr std::chrono::seconds kPicturesShown(60);

// Whether the fake pad got a screen command holding the text. The default limit bounds a hang: a
// pad's first scene waits for the program's start, which on a busy two-core machine is slow.
bool padGot(FakePad& pad, const std::string& text,
            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return pad.WaitFor(
      [&text](const auto& frames) {
        for (const auto& f : frames) {
          if (f.kind == "cus" && f.payload.find(text) != std::string::npos) return true;
        }
        return false;
      },
      limit);
}

TEST(StudioStart, ServesThePadAndQuitsOnTerminate) {
  World w;
  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;

  // The files of a running program.
  auto cfg = json::Parse(readFile(w.data + "/config.json"));
  ASSERT_TRUE(cfg) << readFile(w.data + "/config.json");
  const std::string token = readFile(w.data + "/api-token.txt");
  ASSERT_EQ(token.size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat((w.data + "/instance.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto inst = json::Parse(readFile(w.data + "/instance.json"));
  ASSERT_TRUE(inst);
  std::string want =
      fmt::format(R"({{"port":{},"token":"{}","pid":{},"version":"1.0.2","exe":"{}"}})", port,
                  token, run.proc->Pid(), std::filesystem::canonical(STUDIO_BIN).string());
  EXPECT_EQ(readFile(w.data + "/instance.json"), want);

  // The API answers on 127.0.0.1; the state needs the token.
  httplib::Client cli("127.0.0.1", port);
  auto root = cli.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->get_header_value("X-Content-Type-Options"), "nosniff");
  auto denied = cli.Get("/api/state");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  auto state = cli.Get("/api/state", {{"X-Vantorel-Token", token}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  auto sv = json::Parse(state->body);
  ASSERT_TRUE(sv && sv->IsObject()) << state->body;
  ASSERT_NE(sv->Find("version"), nullptr);
  EXPECT_EQ(sv->Find("version")->AsString(), "1.0.2");

  // A scene saved and shown through the API reaches the fake pad as the engine's frames.
  const httplib::Headers auth = {{"X-Vantorel-Token", token}};
  saveAndShow(cli, auth, "desk",
              R"({"id":"desk","name":"Desk","layout":"grid",)"
              R"("grid":{"cols":["*"],"rows":["*"]},)"
              R"("widgets":[{"type":"text","col":0,"row":0,"text":"Hello pad"}]})");
  EXPECT_TRUE(padGot(*w.pad, "Hello pad")) << readFile(w.data + "/studio.log");

  EXPECT_EQ(terminate(run), 0);
  EXPECT_FALSE(std::filesystem::exists(w.data + "/instance.json"));
  const std::string log = readFile(w.data + "/studio.log");
  const std::string err = readFile(run.errPath);
  std::regex first(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} Vantorel Studio 1\.0\.2 starting \(linux/[a-z0-9_]+\)\n)");
  EXPECT_TRUE(std::regex_search(log, first)) << log;
  EXPECT_NE(log.find(fmt::format("UI at http://127.0.0.1:{}/\n", port)), std::string::npos);
  size_t quitting = log.find(" quitting\n");
  EXPECT_NE(quitting, std::string::npos) << log;
  EXPECT_EQ(log.find(" quitting\n", quitting + 1), std::string::npos) << "quitting twice";
  for (const auto& text : {log, err, run.line}) EXPECT_EQ(text.find(token), std::string::npos);
}

// With the settings as they come (the screen kept), a message over any kind of screen rides on
// it as a banner and the screen stays: a grid's wide text carries it, a canvas layout takes the
// banner's panels in a box of their own, a built-in screen takes whichever fits it.
TEST(StudioStart, AMessageIsABannerOverEveryKindOfScreen) {
  World w;
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(std::chrono::seconds(70));
  const httplib::Headers auth = {{"X-Vantorel-Token", readFile(w.data + "/api-token.txt")}};

  // A grid as the New grid scene card makes it; a canvas layout with two texts as the editor
  // adds them, none wide enough to carry a banner itself.
  auto grid = [](const std::string& id, bool full) {
    return fmt::format(
        R"({{"id":"{}","name":"{}","layout":"grid","fullscreen":{},)"
        R"("grid":{{"cols":["*","*"],"rows":["*","*"],"gap":6,"pad":8}},)"
        R"("widgets":[{{"type":"text","text":"On {}","row":0,"col":0,"col_span":2}}]}})",
        id, id, full, id);
  };
  auto canvas = [](const std::string& id, bool full) {
    return fmt::format(
        R"({{"id":"{}","name":"{}","layout":"canvas","fullscreen":{},)"
        R"("widgets":[{{"type":"text","text":"On {}","x":20,"y":20,"w":200,"h":60}},)"
        R"({{"type":"text","text":"New text","x":240,"y":20,"w":200,"h":60}}]}})",
        id, id, full, id);
  };
  // The scene the mode shows, empty in any other mode.
  auto shownScene = [&]() -> std::string {
    auto got = cli.Get("/api/state", auth);
    auto state = got ? json::Parse(got->body) : json::Parse("");
    const json::Value* display = state ? state->Find("display") : nullptr;
    const json::Value* mode = display != nullptr ? display->Find("mode") : nullptr;
    auto text = [&](const char* key) -> std::string {
      const json::Value* v = mode != nullptr ? mode->Find(key) : nullptr;
      return v != nullptr && v->IsString() ? v->AsString() : "";
    };
    return text("kind") == "scene" ? text("sceneId") : "";
  };
  struct Case {
    std::string id;     // the scene shown
    std::string scene;  // saved and shown; empty: the timer's own screen
    std::string form;   // "text", "panels", or empty for either
  } cases[] = {
      {"gridstrip", grid("gridstrip", false), "text"},
      {"gridfull", grid("gridfull", true), "text"},
      {"canvasstrip", canvas("canvasstrip", false), "panels"},
      {"canvasfull", canvas("canvasfull", true), "panels"},
      {"timer", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    w.pad->ClearFrames();
    if (c.scene.empty()) {
      auto started =
          cli.Post("/api/timer", auth, R"({"action":"start","duration":"5m"})", "application/json");
      ASSERT_TRUE(started);
      ASSERT_EQ(started->status, 200) << started->body;
      // The timer takes the screen a moment later; a message before that rides on the scene
      // before it.
      ASSERT_TRUE(vantorel::testutil::Eventually([&] { return shownScene() == "timer"; },
                                                 std::chrono::seconds(60),
                                                 std::chrono::milliseconds(50)));
    } else {
      ASSERT_NO_FATAL_FAILURE(saveAndShow(cli, auth, c.id, c.scene));
      ASSERT_TRUE(padGot(*w.pad, "On " + c.id)) << readFile(w.data + "/studio.log");
    }
    auto settings = json::Parse(cli.Get("/api/settings", auth)->body);
    ASSERT_TRUE(settings && settings->Find("display"));
    EXPECT_EQ(json::Encode(*settings->Find("display")->Find("sticky")), "true");

    const std::string text = "Kettle over " + c.id;
    auto sent = cli.Post("/api/notify", auth, R"({"text":")" + text + R"(","seconds":60})",
                         "application/json");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200) << sent->body;
    EXPECT_EQ(sent->body, "{\"ok\":true}\n");
    const std::string asText = "{bell} MESSAGE  ::  " + text;
    const std::string asPanels = R"("text":"{bell}  MESSAGE")";
    const bool shown = w.pad->WaitFor(
        [&](const auto& frames) {
          bool line = false, head = false, title = false;
          for (const auto& f : frames) {
            if (f.kind != "cus") continue;
            line = line || f.payload.find(asText) != std::string::npos;
            head = head || f.payload.find(asPanels) != std::string::npos;
            title = title || f.payload.find(R"("text":")" + text + "\"") != std::string::npos;
          }
          if (c.form == "text") return line;
          if (c.form == "panels") return head && title;
          return line || (head && title);
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(shown) << "no " << (c.form.empty() ? "banner" : c.form + " banner")
                       << " on the pad";
    EXPECT_EQ(shownScene(), c.id);
  }
  EXPECT_EQ(terminate(run), 0);
}

bool sendRaw(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
}

// Reads until the peer closes (or 10 s pass, a guard against a hung test).
std::string readToEnd(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return got;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, size_t(n));
  }
}

// Whether every thread of the process is stopped by a signal.
bool allStopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string stat = readFile(t.path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'T') {
      return false;
    }
    any = true;
  }
  return any;
}

// Whether the program has read everything sent on the connection so far: its side of the
// connection (local port port, remote the client's) has nothing waiting in its receive queue.
bool programRead(int port, int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int client = ntohs(a.sin_port);
  return vantorel::testutil::Eventually([&] {
    const auto side = vantorel::testutil::LoopbackTcpSide(port, client);
    return side && side->unread == 0;
  });
}

// SIGTERM while a client pipelines GETs of a large static file and reads nothing, a handler
// waits on a mail server that never speaks and a request's body is half sent: the program
// ends with 0 through its exit order, no sanitizer speaks, and the half-sent request is
// answered 200 once the rest of its body comes within the grace.
TEST(StudioStart, TerminateServesWhatCameBeforeIt) {
  World w;
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  auto post = [&](const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " + token +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };

  // A mail server whose connections wait in its backlog: dialled, never spoken to.
  PortHolder silent;
  const int mail = vantorel::testutil::DialLoopback(port);
  ASSERT_TRUE(sendRaw(mail, post("/api/email/test",
                                 "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(silent.port) +
                                     ",\"user\":\"u\",\"password\":\"p\"}")));
  pollfd dialled{silent.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&dialled, 1, 10000), 1) << "the mail test never dialled";

  const int pipeliner = vantorel::testutil::DialLoopback(port, /*small receive buffer*/ 4096);
  std::string gets;
  for (int i = 0; i < 40; ++i)
    gets += "GET /fonts/archivo.woff HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(sendRaw(pipeliner, gets));

  const std::string body = "{\"half\":\"sent\"}";
  const std::string whole = post("/api/values", body);
  const int half = vantorel::testutil::DialLoopback(port);
  ASSERT_TRUE(sendRaw(half, whole.substr(0, whole.size() - 8)));
  ASSERT_TRUE(programRead(port, half));

  // The terminate signal and the rest of the body reach a stopped program, so both are there
  // once it goes on: its 2 s grace cannot begin before the body came, however late this test
  // runs. Which of the two it takes first is its own, and either way the request is served.
  const pid_t pid = run.proc->Pid();
  ::kill(pid, SIGSTOP);
  ASSERT_TRUE(vantorel::testutil::Eventually([&] { return allStopped(pid); }));
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(sendRaw(half, whole.substr(whole.size() - 8)));
  ::kill(pid, SIGCONT);
  const std::string logPath = w.data + "/studio.log";
  const std::string answer = readToEnd(half);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  EXPECT_NE(answer.find("{\"ok\":true,\"set\":1}"), std::string::npos) << answer;
  EXPECT_EQ(run.proc->Wait(), 0);

  const std::string log = readFile(logPath);
  size_t at = 0;
  for (const char* step : {"exit: plug-ins stopped", "exit: plug-in host stopped",
                           "exit: root context cancelled", "exit: API server shut down",
                           "exit: tray closed", "exit: tasks ended", "exit: instance.json removed",
                           "exit: picture index flushed", "exit: listening statistics saved"}) {
    const size_t found = log.find(step, at);
    EXPECT_NE(found, std::string::npos) << step << " missing or out of order:\n" << log;
    if (found != std::string::npos) at = found;
  }
  const std::string err = readFile(run.errPath);
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(err.find(report), std::string::npos) << err;
  }
  for (int fd : {mail, pipeliner, half}) ::close(fd);
}

TEST(StudioStart, ThePadGetsThePcStatusWhileItsOwnScreenShows) {
  World w;
  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;

  // With the pad's own screen switched on, the record goes out each second, built from the
  // live values once the collectors have read them.
  httplib::Client cli("127.0.0.1", port);
  const httplib::Headers auth = {{"X-Vantorel-Token", readFile(w.data + "/api-token.txt")}};
  auto off = cli.Post("/api/mode", auth, R"({"mode":"off"})", "application/json");
  ASSERT_TRUE(off);
  ASSERT_EQ(off->status, 200) << off->body;
  std::vector<json::Value> full;
  const auto records = [&](const std::vector<vantorel::testutil::PadFrame>& frames) {
    full.clear();
    for (const auto& f : frames) {
      if (f.kind != "pcs" || f.payload.find(R"("cmd":1230)") == std::string::npos) continue;
      auto v = json::Parse(f.payload);
      if (v && v->Find("memory") != nullptr) full.push_back(*v);
    }
    return full.size() >= 2;
  };
  ASSERT_TRUE(w.pad->WaitFor(records, std::chrono::seconds(20)))
      << readFile(w.data + "/studio.log");
  for (const auto& v : full) {
    const auto& members = v.AsObject().Members();
    ASSERT_EQ(members.size(), 8u);
    EXPECT_EQ(members.front().key, "time");
    EXPECT_EQ(members.back().key, "cmd");
    EXPECT_EQ(v.Find("network")->Find("linkUp")->AsDouble(), 1);
  }
  EXPECT_LT(full[0].Find("board")->Find("tick")->AsInt(),
            full[1].Find("board")->Find("tick")->AsInt());

  // A hardware plug-in's record goes to the pad as it came.
  const std::string hw = R"({"cmd":1230,"event":"pc","cpu":{"temp":55,"load":7}})";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = w.runtime + "/vantorel/vantorel-studio";
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  // The host listens before the program tells its address.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << sock;
  const std::string frame = vantorel::proto::QtlvEncode(vantorel::proto::kEvent, hw);
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
  EXPECT_TRUE(w.pad->WaitFor([&](const auto& frames) {
    for (const auto& f : frames) {
      if (f.kind == "pcs" && f.payload == hw) return true;
    }
    return false;
  })) << readFile(w.data + "/studio.log");
  ::close(fd);
  EXPECT_EQ(terminate(run), 0);
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile("/proc/" + name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

// A process's state and start time ("S 12345"), empty once it is gone or only a zombie: with
// the id it names one process even if the id is taken again.
std::string liveAs(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 2));
  std::string state, field;
  rest >> state;
  if (state == "Z" || state == "X") return "";
  for (int i = 4; i <= 22; ++i) rest >> field;
  return field;
}

// A process's arguments as /proc shows them; none while exec is still laying them out.
std::vector<std::string> programArgs(pid_t pid) {
  const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (size_t at = 0, end; (end = cmdline.find('\0', at)) != std::string::npos; at = end + 1) {
    args.push_back(cmdline.substr(at, end - at));
  }
  return args;
}

// A test killed as a time limit kills it takes its program and its pad's link along: here the
// test is this program running the case the time limit cut in a run, killed once its program
// runs.
TEST(StudioStart, AKilledTestLeavesNoProgramNorPadLink) {
  auto test = Process::Start(
      {.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                "--gtest_filter=StudioStart.ThePadGetsThePcStatusWhileItsOwnScreenShows"},
       .pipe_stdin = false,
       .death_signal = SIGKILL});
  ASSERT_TRUE(test) << test.error().What();
  const std::string studio = std::filesystem::canonical(STUDIO_BIN).string();
  pid_t program = 0;
  ASSERT_TRUE(vantorel::testutil::Eventually(
      [&] {
        for (const pid_t c : childrenOf((*test)->Pid())) {
          std::error_code ec;
          const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(c) + "/exe", ec);
          // The exe link changes before exec has laid out the arguments: read them once there.
          if (!ec && exe == studio && !programArgs(c).empty()) program = c;
        }
        return program != 0;
      },
      std::chrono::seconds(60)))
      << "the test never started its program";
  const std::string began = liveAs(program);
  // The pad's link is the program's --serial.
  std::string link;
  {
    const std::vector<std::string> args = programArgs(program);
    const auto serial = std::find(args.begin(), args.end(), "--serial");
    ASSERT_TRUE(serial != args.end() && serial + 1 != args.end())
        << "arguments: " << args.size();
    link = *(serial + 1);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0) << link;

  (*test)->Kill();
  EXPECT_EQ((*test)->Wait(), 128 + SIGKILL);
  EXPECT_TRUE(vantorel::testutil::Eventually([&] { return liveAs(program) != began; },
                                             std::chrono::seconds(5)))
      << "the program outlived its test by 5 s";
  EXPECT_TRUE(vantorel::testutil::Eventually([&] { return ::lstat(link.c_str(), &st) != 0; },
                                             std::chrono::seconds(5)))
      << "the pad's link outlived its test by 5 s: " << link;

  // What the killed test could not remove: its program, if it stayed, and its folder.
  if (!began.empty() && liveAs(program) == began) ::kill(program, SIGKILL);
  const auto folder = std::filesystem::path(link).parent_path();
  if (folder.filename().string().rfind("vantorel-test-", 0) == 0) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

TEST(StudioStart, SecondStartShowsTheFirstOrStaysQuiet) {
  World w;
  // --port moves on when another process took the port meanwhile.
  auto first = w.start({"--no-window"}, freePort());
  const int port = portOf(first.line);
  ASSERT_GT(port, 0) << first.line;
  const std::string token = readFile(w.data + "/api-token.txt");

  auto second = w.start({}, port, "b");
  EXPECT_EQ(second.line, "");
  EXPECT_EQ(second.proc->Wait(), 0);
  // The first program opened its window: the shell got the private launcher page.
  const std::string page = w.data + "/window/open.html";
  for (int i = 0; i < 200 && readFile(w.dir.File("opened")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the window opens on a task
  }
  EXPECT_EQ(readFile(w.dir.File("opened")), "file://" + page + "\n")
      << readFile(w.data + "/studio.log") << readFile(second.errPath);
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(readFile(page).find(fmt::format("http://127.0.0.1:{}/#token={}", port, token)),
            std::string::npos);

  auto quiet = w.start({"--background"}, port, "c");
  EXPECT_EQ(quiet.line, "");
  EXPECT_EQ(quiet.proc->Wait(), 0);
  // Silently: no box text, only the log's start line.
  EXPECT_EQ(readFile(quiet.errPath).find("already running"), std::string::npos);
  EXPECT_EQ(readFile(w.dir.File("opened")), "file://" + page + "\n") << "shown again";

  EXPECT_EQ(terminate(first), 0);
  for (const auto& f : {first.errPath, second.errPath, w.data + "/studio.log"}) {
    EXPECT_EQ(readFile(f).find(token), std::string::npos) << f;
  }
}

TEST(StudioStart, ATakenPortMovesOnAndTheQuitRouteEndsIt) {
  World w;
  PortHolder taken;
  auto run = w.start({"--no-window"}, taken.port);
  int got = portOf(run.line);
  EXPECT_GT(got, taken.port) << run.line;
  EXPECT_LT(got, taken.port + 20);
  auto inst = json::Parse(readFile(w.data + "/instance.json"));
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->Find("port")->AsInt(), got);

  // The quit route answers first, then the program ends cleanly.
  httplib::Client cli("127.0.0.1", got);
  auto q = cli.Post("/api/quit", {{"X-Vantorel-Token", readFile(w.data + "/api-token.txt")}}, "{}",
                    "application/json");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 200);
  EXPECT_EQ(q->body, "{\"ok\":true}\n");
  EXPECT_EQ(run.proc->Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(w.data + "/instance.json"));
}

// Start-up faults end the program with its box and code 1, never a program running without its
// files: settings that cannot be saved, and ports past 65535 (which must not wrap to others).
TEST(StudioStart, EarlyFaultsEndWithTheirBox) {
  struct Case {
    const char* name;
    std::function<void(World&)> prepare;
    int port;
    std::string box;
  } cases[] = {
      {"settings cannot be saved",
       [](World& w) { ASSERT_TRUE(vantorel::base::MakeDirs(w.data + "/config.json.tmp/x", 0755)); },
       0, "Could not open settings: "},
      {"a port past 65535", [](World&) {}, 70000,
       "Could not start the local server: listen tcp 127.0.0.1:70000: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.prepare(w);
    auto run = w.start({"--no-window"}, c.port != 0 ? c.port : freePort());
    EXPECT_EQ(run.proc->Wait(), 1);
    EXPECT_NE(readFile(run.errPath).find(c.box), std::string::npos) << readFile(run.errPath);
    EXPECT_FALSE(std::filesystem::exists(w.data + "/instance.json"));
  }
}

// The message of each log line from "quitting" on that tells the exit order.
std::vector<std::string> exitOrder(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    // "2024/01/02 15:04:05.000000 message"
    const size_t date = line.find(' ');
    const size_t time = date == std::string::npos ? date : line.find(' ', date + 1);
    if (time == std::string::npos) continue;
    const std::string msg = line.substr(time + 1);
    if (msg == "quitting" || (!out.empty() && msg.rfind("exit: ", 0) == 0)) out.push_back(msg);
  }
  return out;
}

// A start whose port is taken with no next one to move on to (65535 is the last) ends in the
// same exit order as a program that served and got a terminate signal: the same steps, each
// once, and no instance.json left behind.
TEST(StudioStart, ATakenPortAndTerminateEndInOneExitOrder) {
  const std::vector<std::string> want = {
      "quitting",
      "exit: plug-ins stopped",
      "exit: plug-in host stopped",
      "exit: root context cancelled",
      "exit: API server shut down",
      "exit: tray closed",
      "exit: tasks ended",
      "exit: instance.json removed",
      "exit: picture index flushed",
      "exit: listening statistics saved",
  };

  World served;
  auto run = served.start({"--no-window"}, freePort());
  ASSERT_GT(portOf(run.line), 0) << run.line;
  EXPECT_EQ(terminate(run), 0);
  EXPECT_EQ(exitOrder(readFile(served.data + "/studio.log")), want)
      << readFile(served.data + "/studio.log");
  EXPECT_FALSE(std::filesystem::exists(served.data + "/instance.json"));

  World refused;
  // The last port, held here: another run of this test (or anything else) may hold it for a
  // while, and a start that got it would serve instead of failing.
  std::unique_ptr<PortHolder> taken;
  ASSERT_TRUE(vantorel::testutil::Eventually(
      [&] {
        taken = std::make_unique<PortHolder>(65535);
        return taken->port == 65535;
      },
      std::chrono::seconds(60)));
  // A crashed program's file: whoever holds the single-instance lock owns the name.
  ASSERT_TRUE(vantorel::base::MakeDirs(refused.data, 0755));
  ASSERT_TRUE(vantorel::base::WriteFileAtomic(refused.data + "/instance.json",
                                              R"({"port":1,"token":"old","pid":1})", 0600));
  auto failed = refused.start({"--no-window"}, 65535);
  EXPECT_EQ(failed.line, "");
  EXPECT_EQ(failed.proc->Wait(), 1);
  EXPECT_NE(readFile(failed.errPath).find("Could not start the local server: "), std::string::npos)
      << readFile(failed.errPath);
  EXPECT_EQ(exitOrder(readFile(refused.data + "/studio.log")), want)
      << readFile(refused.data + "/studio.log");
  EXPECT_FALSE(std::filesystem::exists(refused.data + "/instance.json"));
}

// An older program: holds the lock, answers its state without a version in instance.json and
// lets go of the lock when asked to quit.
TEST(StudioStart, TakesOverFromAnOlderVersion) {
  World w;
  ASSERT_TRUE(vantorel::base::MakeDirs(w.data, 0755));
  int lock = ::open((w.runtime + "/VantorelStudio.SingleInstance.lock").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  httplib::Server old;
  std::atomic<bool> asked{false};
  old.Get("/api/state", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-Vantorel-Token") != "oldtoken") {
      res.status = 401;
      return;
    }
    res.set_content(R"({"version":"1.0.1"})", "application/json");
  });
  old.Post("/api/quit", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-Vantorel-Token") != "oldtoken" || req.body != "{}") {
      res.status = 401;
      return;
    }
    asked = true;
    ::close(lock);
    res.set_content(R"({"ok":true})", "application/json");
  });
  int oldPort = old.bind_to_any_port("127.0.0.1");
  std::jthread serving([&] { old.listen_after_bind(); });
  while (!old.is_running()) std::this_thread::yield();
  vantorel::base::WriteFileAtomic(
      w.data + "/instance.json",
      fmt::format(R"({{"port":{},"token":"oldtoken","pid":4242}})", oldPort), 0600);

  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  EXPECT_TRUE(asked);
  const std::string log = readFile(w.data + "/studio.log");
  EXPECT_NE(log.find("Vantorel Studio 1.0.1 is running (pid 4242): asking it to quit so 1.0.2 "
                     "takes over\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("took over from Vantorel Studio 1.0.1 (pid 4242)\n"), std::string::npos);
  EXPECT_EQ(terminate(run), 0);
  old.stop();
}

// The tray's Quit and a terminate signal at once: one quit, a clean end.
TEST(StudioStart, TrayQuitAndTerminateTogether) {
  World w;
  auto daemon =
      Process::Start({.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:path=" + w.dir.File("bus")},
                      .env = {},
                      .pipe_stdin = true,
                      .pipe_stdout = true,
                      .discard_stderr = true,
                      .death_signal = SIGKILL});
  ASSERT_TRUE(daemon);
  std::string address;
  char c;
  while (true) {
    auto n = (*daemon)->Read(&c, 1);
    if (!n || *n == 0 || c == '\n') break;
    address += c;
  }
  ASSERT_FALSE(address.empty());
  w.busAddress = address;
  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;

  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_new(&bus), 0);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  ASSERT_GE(sd_bus_start(bus), 0);
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(run.proc->Pid()) + "-1";
  sd_bus_error err = SD_BUS_ERROR_NULL;
  // The tray comes up on the main thread after the UI line: wait for its menu.
  int r = -1;
  for (int i = 0; i < 500 && r < 0; ++i) {
    sd_bus_error_free(&err);
    r = sd_bus_call_method(bus, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                           &err, nullptr, "i", 0);
    if (r < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(r, 0) << (err.message ? err.message : "");
  // Entry 11 is Quit.
  sd_bus_message* m = nullptr;
  ASSERT_GE(sd_bus_call_method(bus, item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                               "GetGroupProperties", &err, &m, "aias", 1, 11, 0),
            0);
  std::string label;
  sd_bus_message_enter_container(m, 'a', "(ia{sv})");
  sd_bus_message_enter_container(m, 'r', "ia{sv}");
  int32_t id = 0;
  sd_bus_message_read(m, "i", &id);
  sd_bus_message_enter_container(m, 'a', "{sv}");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    if (std::string(key) == "label") {
      const char* v = nullptr;
      sd_bus_message_read(m, "v", "s", &v);
      label = v;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_unref(m);
  EXPECT_EQ(label, "Quit");

  sd_bus_call_method_async(bus, nullptr, item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                           "Event", nullptr, nullptr, "isvu", 11, "clicked", "i", 0, 0u);
  sd_bus_flush(bus);
  ::kill(run.proc->Pid(), SIGTERM);
  EXPECT_EQ(run.proc->Wait(), 0);
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(bus);
  (*daemon)->Kill();
  (*daemon)->Wait();

  const std::string log = readFile(w.data + "/studio.log");
  size_t quitting = log.find(" quitting\n");
  EXPECT_NE(quitting, std::string::npos) << log;
  EXPECT_EQ(log.find(" quitting\n", quitting + 1), std::string::npos) << "quitting twice";
  EXPECT_FALSE(std::filesystem::exists(w.data + "/instance.json"));
}

// Runs the program in a bridge mode with the input on a pipe: its exit code and its output.
std::pair<int, std::string> bridge(World& w, std::vector<std::string> args,
                                   const std::string& input) {
  std::vector<std::string> argv = {STUDIO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--data", w.data});
  auto p = Process::Start(
      {.argv = argv,
       .env = {"HOME=" + w.dir.path(), "XDG_RUNTIME_DIR=" + w.runtime, "PATH=" + w.stubs},
       .death_signal = SIGKILL});
  EXPECT_TRUE(p);
  if (!p) return {-1, ""};
  EXPECT_TRUE((*p)->Write(input));
  (*p)->CloseStdin();
  std::string out;
  char buf[512];
  for (;;) {
    auto n = (*p)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return {(*p)->Wait(), out};
}

// Asks the API until want holds for the reply's JSON; the services answer on their own tasks.
json::Value waitJSON(httplib::Client& cli, const std::string& token, const std::string& path,
                     const std::function<bool(const json::Value&)>& want) {
  json::Value last;
  for (int i = 0; i < 500; ++i) {
    auto r = cli.Get(path, {{"X-Vantorel-Token", token}});
    if (r && r->status == 200) {
      if (auto v = json::Parse(r->body)) {
        last = *v;
        if (want(last)) return last;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << path << " never answered as wanted: " << json::Encode(last);
  return last;
}

std::string textAt(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* at = &v;
  for (const char* k : path) {
    if (!at->IsObject() || (at = at->Find(k)) == nullptr) return "";
  }
  return at->IsString() ? at->AsString() : json::Encode(*at);
}

// A plug-in that hears the program's broadcasts: it notes its environment (less the test suite's
// own switch, which CI sets and the program passes on like any other variable), asks for events
// and writes every frame it gets into its folder.
constexpr const char* kListenerScript = R"PL(use strict;
use IO::Socket::UNIX;
$| = 1;
my $dir = $ENV{VANTOREL_PLUGIN_DIR};
open(my $env, '>', "$dir/env.tmp") or die;
print $env "$_=$ENV{$_}\n" for sort grep { /^(VANTOREL|TQLVM)_/ && $_ ne 'VANTOREL_REQUIRE_XVFB' } keys %ENV;
close $env;
rename("$dir/env.tmp", "$dir/env.txt");
my $sock = IO::Socket::UNIX->new(Type => SOCK_STREAM(),
    Peer => "$ENV{XDG_RUNTIME_DIR}/vantorel/$ENV{VANTOREL_PIPE}") or die "connect: $!\n";
my $hello = '{"app":"Listener","appVersion":"2.0.0","protocolMin":1,"protocolMax":1,'
    . '"capabilities":["vantorel.events"]}';
syswrite($sock, pack('VCCvV', 0x564C5451, 1, 1, 0, length $hello) . $hello);
sub exactly {
  my ($n) = @_;
  my $b = '';
  while (length $b < $n) {
    my $got = sysread($sock, $b, $n - length $b, length $b);
    exit 0 unless $got;
  }
  return $b;
}
while (1) {
  my (undef, undef, undef, undef, $len) = unpack('VCCvV', exactly(12));
  my $payload = $len ? exactly($len) : '';
  open(my $out, '>>', "$dir/events.txt") or die;
  print $out "$payload\n";
  close $out;
}
)PL";

// The plug-ins in the program's folder: listed, started, fed into the live values, hearing the
// pad's keys and status, switched on for the next start, and ended with the program.
TEST(StudioStart, RunsThePlugins) {
  World w;
  const std::string plugins = w.data + "/plugins";
  for (const auto& [folder, files] : vantorel::web::ExamplePlugins()) {
    ASSERT_TRUE(vantorel::base::MakeDirs(plugins + "/" + folder, 0755));
    for (const auto& [name, bytes] : files) {
      ASSERT_TRUE(vantorel::base::WriteFileAtomic(plugins + "/" + folder + "/" + name,
                                                  std::string(bytes), 0644));
    }
  }
  const std::string listener = plugins + "/listener";
  ASSERT_TRUE(vantorel::base::MakeDirs(listener, 0755));
  ASSERT_TRUE(vantorel::base::WriteFileAtomic(
      listener + "/plugin.json",
      R"({"id":"listener","name":"Listener","command":"perl","args":["${dir}/listen.pl"]})", 0644));
  ASSERT_TRUE(vantorel::base::WriteFileAtomic(listener + "/listen.pl", kListenerScript, 0644));
  // The plug-ins' interpreter is found on the program's PATH.
  ASSERT_EQ(::symlink("/usr/bin/perl", (w.stubs + "/perl").c_str()), 0);

  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  const httplib::Headers auth = {{"X-Vantorel-Token", token}};
  httplib::Client cli("127.0.0.1", port);

  auto listed = cli.Get("/api/plugins", auth);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200);
  auto lv = json::Parse(listed->body);
  ASSERT_TRUE(lv && lv->IsObject()) << listed->body;
  EXPECT_EQ(textAt(*lv, {"folder"}), plugins);
  EXPECT_EQ(textAt(*lv, {"pipes", "vantorel-studio"}), "listening");
  EXPECT_EQ(textAt(*lv, {"pipes", "qtl-macropad"}), "listening");
  const json::Value* installed = lv->Find("installed");
  ASSERT_TRUE(installed != nullptr && installed->IsArray()) << listed->body;
  ASSERT_EQ(installed->AsArray().size(), 2u) << listed->body;
  EXPECT_EQ(textAt(installed->AsArray()[0], {"id"}), "focus-timer");
  EXPECT_EQ(textAt(installed->AsArray()[1], {"id"}), "listener");
  for (const auto& p : installed->AsArray()) {
    EXPECT_EQ(textAt(p, {"status"}), "stopped");
    EXPECT_EQ(textAt(p, {"enabled"}), "false");
  }

  // Started through the API, the example publishes its values under its session.
  auto started = cli.Post("/api/plugins/focus-timer/start", auth, "{}", "application/json");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 200) << started->body;
  auto values = waitJSON(cli, token, "/api/values", [](const json::Value& v) {
    for (const auto& row : v.AsArray()) {
      if (textAt(row, {"key"}) == "focus.state" && textAt(row, {"value"}) == "Focus") return true;
    }
    return false;
  });
  std::string source;
  for (const auto& row : values.AsArray()) {
    if (textAt(row, {"key"}) == "focus.clock") source = textAt(row, {"source"});
  }
  EXPECT_EQ(source.rfind("plugin:", 0), 0u) << json::Encode(values);
  auto withTimer = waitJSON(cli, token, "/api/plugins", [](const json::Value& v) {
    const json::Value* s = v.Find("sessions");
    return s != nullptr && s->IsArray() && s->AsArray().size() == 1 &&
           textAt(s->AsArray()[0], {"app"}) == "Focus Timer";
  });
  EXPECT_EQ("plugin:" + textAt(withTimer.Find("sessions")->AsArray()[0], {"id"}), source);

  // Switched on, the listener starts at once with the program's environment.
  auto enabled = cli.Post("/api/plugins/listener/enable", auth, "{}", "application/json");
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->status, 200) << enabled->body;
  auto running = waitJSON(cli, token, "/api/plugins", [](const json::Value& v) {
    const json::Value* s = v.Find("sessions");
    return s != nullptr && s->IsArray() && s->AsArray().size() == 2;
  });
  std::vector<int64_t> pids;
  for (const auto& p : running.Find("installed")->AsArray()) {
    EXPECT_EQ(textAt(p, {"status"}), "running") << json::Encode(p);
    ASSERT_NE(p.Find("pid"), nullptr);
    pids.push_back(p.Find("pid")->AsInt());
  }
  EXPECT_EQ(readFile(listener + "/env.txt"),
            fmt::format("TQLVM_PIPE_NAME=qtl-macropad\nTQLVM_START_HIDDEN=1\n"
                        "VANTOREL_API=http://127.0.0.1:{}\nVANTOREL_PIPE=vantorel-studio\n"
                        "VANTOREL_PLUGIN_DIR={}\nVANTOREL_PLUGIN_ID=listener\n"
                        // The test's own switch, inherited like the rest of the environment.
                        "VANTOREL_TEST_LOOPBACK_ONLY=1\n"
                        "VANTOREL_TOKEN={}\n",
                        port, listener, token));
  auto cfg = json::Parse(readFile(w.data + "/config.json"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(textAt(*cfg, {"plugins", "listener"}), "true");

  // The pad's keys and its status changes reach the plug-ins that asked for events.
  auto heard = [&](const std::string& want) {
    for (int i = 0; i < 500; ++i) {
      if (readFile(listener + "/events.txt").find(want) != std::string::npos) return true;
      if (i % 50 == 0) w.pad->SendKey(7, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(heard(R"({"event":"pad.key","key":7,"state":1})"))
      << readFile(listener + "/events.txt");
  w.pad->Replug();
  EXPECT_TRUE(heard(R"("event":"device.status")")) << readFile(listener + "/events.txt");
  auto ev = readFile(listener + "/events.txt");
  EXPECT_NE(ev.find(R"({"device":{)"), std::string::npos) << ev;
  // And so does a screen change.
  saveAndShow(cli, auth, "desk",
              R"({"id":"desk","name":"Desk","layout":"grid",)"
              R"("grid":{"cols":["*"],"rows":["*"]},"widgets":[]})");
  EXPECT_TRUE(heard(R"("event":"screen.changed","mode":{"kind":"scene","sceneId":"desk")"))
      << readFile(listener + "/events.txt");

  // The program's end stops both plug-ins, and their values go with them.
  EXPECT_EQ(terminate(run), 0);
  for (int64_t pid : pids) {
    std::string stat = readFile(fmt::format("/proc/{}/stat", pid));
    // Gone, or a zombie left for a parent that never reaps.
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << pid << ": " << stat;
  }
  const std::string log = readFile(w.data + "/studio.log");
  EXPECT_NE(log.find(" quitting\n"), std::string::npos) << log;

  // The next start runs the plug-in that was switched on, and only that one.
  auto again = w.start({"--no-window"}, port, "b");
  ASSERT_EQ(portOf(again.line), port) << again.line;
  auto second = waitJSON(cli, token, "/api/plugins", [](const json::Value& v) {
    const json::Value* s = v.Find("sessions");
    return s != nullptr && s->IsArray() && s->AsArray().size() == 1 &&
           textAt(s->AsArray()[0], {"app"}) == "Listener";
  });
  EXPECT_EQ(textAt(second.Find("installed")->AsArray()[0], {"status"}), "stopped");
  EXPECT_EQ(textAt(second.Find("installed")->AsArray()[1], {"status"}), "running");
  EXPECT_EQ(terminate(again), 0);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Where a program lies on this test's PATH; empty when it is not there.
std::string onPath(const std::string& name) {
  std::stringstream dirs(vantorel::base::Getenv("PATH"));
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::string at = (d.empty() ? "." : d) + "/" + name;
    if (::access(at.c_str(), X_OK) == 0) return at;
  }
  return "";
}

// A plug-in that ends while the program quits tells the plug-in manager, and the manager tells
// the server: every plug-in ends, within its grace, before the server goes. The program runs
// under valgrind (a sanitized build reports a bad access itself), since the release build
// writes into freed memory without a sign; one run holds both kinds of plug-in, side by side.
TEST(StudioStart, ThePlugInsEndWithinTheirGraceBeforeTheServerGoes) {
  std::vector<std::string> under;
  if (!kSanitized) {
    const std::string valgrind = onPath("valgrind");
    if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed (scripts/deps installs it)";
    under = {valgrind, "--error-exitcode=99", "--leak-check=no", "--quiet"};
  }
  struct Plugin {
    const char* id;
    const char* script;
    bool endsByItself;
  };
  const Plugin plugins[] = {
      // Killed once its grace is over.
      {"slow", "echo $$ > pid; trap '' TERM; exec sleep 600\n", false},
      // Cleans up for 2 s within its grace, then ends with its own code.
      {"polite",
       "echo $$ > pid; trap 'sleep 2; echo done > ended; exit 7' TERM; "
       "while :; do sleep 1; done\n",
       true},
  };
  World w;
  w.under = under;
  w.startLimit = std::chrono::seconds(300);
  for (const auto& p : plugins) {
    const std::string dir = w.data + "/plugins/" + p.id;
    ASSERT_TRUE(vantorel::base::MakeDirs(dir, 0755));
    ASSERT_TRUE(vantorel::base::WriteFileAtomic(
        dir + "/plugin.json",
        fmt::format(R"({{"id":"{}","name":"{}","command":"sh","args":["${{dir}}/run.sh"],)"
                    R"("autostart":true}})",
                    p.id, p.id),
        0644));
    ASSERT_TRUE(vantorel::base::WriteFileAtomic(dir + "/run.sh", p.script, 0644));
  }
  // The plug-ins' shell and their sleep are found on the program's PATH.
  for (const char* tool : {"sh", "sleep"}) {
    ASSERT_EQ(::symlink(onPath(tool).c_str(), (w.stubs + "/" + tool).c_str()), 0) << tool;
  }

  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line << readFile(run.errPath);
  const std::string token = readFile(w.data + "/api-token.txt");
  httplib::Client cli("127.0.0.1", port);
  // Quit once both run.
  std::string listed;
  const bool running = vantorel::testutil::Eventually(
      [&] {
        auto r = cli.Get("/api/plugins", {{"X-Vantorel-Token", token}});
        listed = r ? r->body : "";
        auto v = json::Parse(listed);
        const json::Value* installed = v ? v->Find("installed") : nullptr;
        if (installed == nullptr || !installed->IsArray()) return false;
        int n = 0;
        for (const auto& p : installed->AsArray()) {
          n += textAt(p, {"status"}) == "running" ? 1 : 0;
        }
        return n == 2;
      },
      std::chrono::seconds(120), std::chrono::milliseconds(50));
  ASSERT_TRUE(running) << listed;
  std::map<std::string, long> pids;
  for (const auto& p : plugins) {
    const std::string file = w.data + "/plugins/" + p.id + "/pid";
    ASSERT_TRUE(vantorel::testutil::Eventually([&] { return readFile(file).ends_with("\n"); },
                                               std::chrono::seconds(60)))
        << p.id;
    pids[p.id] = std::stol(readFile(file));
  }

  EXPECT_EQ(terminate(run), 0);
  const std::string err = readFile(run.errPath);
  for (const char* report : {"Invalid read", "Invalid write", "Invalid free", "AddressSanitizer",
                             "runtime error:", "terminate called"}) {
    EXPECT_EQ(err.find(report), std::string::npos) << err;
  }
  for (const auto& p : plugins) {
    SCOPED_TRACE(p.id);
    const std::string stat = readFile(fmt::format("/proc/{}/stat", pids[p.id]));
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
    EXPECT_EQ(readFile(w.data + "/plugins/" + p.id + "/ended"), p.endsByItself ? "done\n" : "");
  }
  const std::string log = readFile(w.data + "/studio.log");
  EXPECT_NE(log.find("exit: listening statistics saved"), std::string::npos) << log;
}

// The agent hook and status-line modes of the built program reach the running program's desk.
TEST(StudioStart, AgentReportsReachTheRunningDesk) {
  World w;
  // The desktop app's pad tools point at a program that has moved: the start points them here.
  const std::string desktop = w.dir.File("config/Claude/claude_desktop_config.json");
  ASSERT_TRUE(vantorel::base::MakeDirs(w.dir.File("config/Claude"), 0755));
  ASSERT_TRUE(vantorel::base::WriteFileAtomic(
      desktop,
      R"({"mcpServers":{"vantorel":{"command":"/opt/old/vantorel-studio","args":["--mcp"]}}})",
      0600));
  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  httplib::Client cli("127.0.0.1", port);

  const std::string line =
      R"({"session_id":"s1","model":{"display_name":"Opus"},"cost":{"total_cost_usd":1.5,)"
      R"("total_lines_added":3}})";
  auto [lineCode, lineOut] = bridge(w, {"--statusline", "claude-code"}, line);
  EXPECT_EQ(lineCode, 0);
  EXPECT_EQ(lineOut, "Opus  |  $1.50  |  +3 -0\n");

  struct Step {
    std::string event;
    std::string state;  // the desk's state afterwards
    std::string logged;
  } steps[] = {
      {R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","cwd":"/w/padfw",)"
       R"("prompt":"fix the knob"})",
       "Thinking", ""},
      {R"({"session_id":"s1","hook_event_name":"Notification","cwd":"/w/padfw",)"
       R"("notification_type":"permission_prompt","message":"Claude needs your permission"})",
       "Needs you", "Claude needs your permission"},
      {R"({"session_id":"s1","hook_event_name":"Stop","cwd":"/w/padfw",)"
       R"("last_assistant_message":"Knob fixed"})",
       "Done", "Knob fixed"},
  };
  for (const auto& s : steps) {
    auto [code, out] = bridge(w, {"--hook", "claude-code"}, s.event);
    EXPECT_EQ(code, 0) << s.event;
    EXPECT_EQ(out, "");
    // The state the desk publishes, as the pad tools read it.
    json::Value st = waitJSON(cli, token, "/api/mcp/status", [&](const json::Value& v) {
      return textAt(v, {"aiState"}) == s.state;
    });
    EXPECT_EQ(textAt(st, {"aiState"}), s.state) << s.event;
    if (s.logged.empty()) continue;
    auto ai = cli.Get("/api/ai", {{"X-Vantorel-Token", token}});
    ASSERT_TRUE(ai);
    ASSERT_EQ(ai->status, 200);
    auto v = json::Parse(ai->body);
    ASSERT_TRUE(v && v->Find("log") != nullptr && v->Find("log")->IsArray()) << ai->body;
    const json::Value& last = v->Find("log")->AsArray().back();
    EXPECT_EQ(textAt(last, {"agent"}), "Claude Code");
    EXPECT_EQ(textAt(last, {"project"}), "padfw");
    EXPECT_EQ(textAt(last, {"text"}), s.logged);
  }

  // The status line's facts and the finished reply are in the day's totals on disk.
  EXPECT_EQ(terminate(run), 0);
  auto usage = json::Parse(readFile(w.data + "/ai-usage.json"));
  ASSERT_TRUE(usage && usage->IsObject()) << readFile(w.data + "/ai-usage.json");
  EXPECT_EQ(textAt(*usage, {"model"}), "Opus");
  EXPECT_EQ(textAt(*usage, {"prompts"}), "1");
  EXPECT_EQ(textAt(*usage, {"replies"}), "1");
  EXPECT_EQ(textAt(*usage, {"sessions", "s1", "cost"}), "1.5");

  const std::string exe = std::filesystem::canonical(STUDIO_BIN).string();
  auto conf = json::Parse(readFile(desktop));
  ASSERT_TRUE(conf && conf->IsObject()) << readFile(desktop);
  EXPECT_EQ(textAt(*conf, {"mcpServers", "vantorel", "command"}), exe);
  const std::string log = readFile(w.data + "/studio.log");
  EXPECT_NE(log.find(" claude: Claude app pad tools now run " + exe + "\n"), std::string::npos)
      << log;
}

// Messages and mail on the running program: a test message lands in the feed, the notification
// scan reports, and a saved mail account is stored protected and polled.
TEST(StudioStart, MessagesAndMailRun) {
  World w;
  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  const httplib::Headers auth = {{"X-Vantorel-Token", token}};
  httplib::Client cli("127.0.0.1", port);

  auto test = cli.Post("/api/messages/test", auth, R"({"app":"discord"})", "application/json");
  ASSERT_TRUE(test);
  EXPECT_EQ(test->status, 200) << test->body;
  json::Value msgs = waitJSON(cli, token, "/api/messages", [](const json::Value& v) {
    return !textAt(v, {"status", "notifications"}).empty();
  });
  const json::Value* feed = msgs.IsObject() ? msgs.Find("feed") : nullptr;
  ASSERT_TRUE(feed != nullptr && feed->IsArray() && !feed->AsArray().empty()) << json::Encode(msgs);
  EXPECT_EQ(textAt(feed->AsArray().front(), {"app"}), "discord");
  EXPECT_EQ(textAt(feed->AsArray().front(), {"body"}),
            "This is a test message from Vantorel Studio");
  // Without a session bus there are no desktop notifications to read: the status says why.
  EXPECT_EQ(textAt(msgs, {"status", "notifications"}).rfind("no session bus", 0), 0u)
      << json::Encode(msgs);

  // An account on a port nobody answers: stored protected, polled, and reported failing.
  const int closed = freePort();
  auto saved = cli.Post("/api/email", auth,
                        fmt::format(R"({{"accounts":[{{"name":"Work","host":"127.0.0.1",)"
                                    R"("port":{},"user":"me","password":"hunter2-secret",)"
                                    R"("enabled":true}}]}})",
                                    closed),
                        "application/json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;
  json::Value mail = waitJSON(cli, token, "/api/email", [](const json::Value& v) {
    const json::Value* st = v.IsObject() ? v.Find("status") : nullptr;
    return st != nullptr && st->IsObject() && st->AsObject().size() == 1;
  });
  const json::Value* accounts = mail.Find("accounts");
  ASSERT_TRUE(accounts != nullptr && accounts->IsArray() && accounts->AsArray().size() == 1);
  EXPECT_EQ(textAt(accounts->AsArray()[0], {"password"}), "saved");
  EXPECT_EQ(terminate(run), 0);

  const std::string cfg = readFile(w.data + "/config.json");
  EXPECT_EQ(cfg.find("hunter2-secret"), std::string::npos);
  EXPECT_NE(cfg.find("\"dpapi:"), std::string::npos) << cfg;
  struct stat st {};
  ASSERT_EQ(::stat((w.data + "/password.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& f : {w.data + "/studio.log", run.errPath}) {
    EXPECT_EQ(readFile(f).find("hunter2-secret"), std::string::npos) << f;
  }
}

// Pictures drawn for a scene land in the picture cache under <data>/frames and on the pad's
// drive; the index written at the end names every one of them.
TEST(StudioStart, PictureCacheKeepsTheScenesFrames) {
  World w;
  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const httplib::Headers auth = {{"X-Vantorel-Token", readFile(w.data + "/api-token.txt")}};
  httplib::Client cli("127.0.0.1", port);
  // The start-up scene's own preparation ends first: a scene shown meanwhile may supersede it,
  // leaving pictures drawn into the cache that never went to the drive.
  ASSERT_TRUE(padGot(*w.pad, ".png", kPicturesShown)) << readFile(w.data + "/studio.log");
  std::set<std::string> startUp;
  for (const auto& f : w.pad->FramesOf("cus")) {
    if (f.payload.find(".png") != std::string::npos) startUp.insert(f.payload);
  }
  ASSERT_NO_FATAL_FAILURE(
      saveAndShow(cli, auth, "gauge",
                  R"({"id":"gauge","name":"Gauge","layout":"canvas","widgets":[)"
                  R"({"type":"graphic","x":0,"y":0,"w":240,"h":200,)"
                  R"("graphic":{"kind":"gauge","bind":"cpu.load","steps":8}}]})"));
  // The gauge's setup names the pictures it shows from the drive, once they are all there.
  std::string gaugeSetup;
  EXPECT_TRUE(w.pad->WaitFor(
      [&](const auto& frames) {
        for (const auto& f : frames) {
          if (f.kind == "cus" && f.payload.find(".png") != std::string::npos &&
              startUp.count(f.payload) == 0) {
            gaugeSetup = f.payload;
            return true;
          }
        }
        return false;
      },
      kPicturesShown))
      << readFile(w.data + "/studio.log");
  EXPECT_EQ(terminate(run), 0);

  auto index = json::Parse(readFile(w.data + "/frames/index.json"));
  ASSERT_TRUE(index && index->IsObject()) << readFile(w.data + "/frames/index.json");
  std::set<std::string> named, files;
  for (const auto& m : index->AsObject()) named.insert(m.value.AsString());
  for (const auto& e : std::filesystem::directory_iterator(w.data + "/frames")) {
    std::string name = e.path().filename().string();
    if (name != "index.json") files.insert(name);
  }
  EXPECT_FALSE(files.empty());
  EXPECT_EQ(named, files);
  // Every picture the gauge shows reached the pad's drive. (Live scenes keep drawing new
  // pictures, so some in the cache may not have been copied yet when the program ends.)
  std::set<std::string> shown, onDrive;
  static const std::regex name("[0-9a-f]{8}\\.png");
  for (std::sregex_iterator it(gaugeSetup.begin(), gaugeSetup.end(), name), end; it != end; ++it) {
    shown.insert(it->str());
  }
  EXPECT_FALSE(shown.empty()) << gaugeSetup;
  for (const auto& e : std::filesystem::recursive_directory_iterator(w.dir.File("drive"))) {
    if (e.is_regular_file() && shown.count(e.path().filename().string()) > 0) {
      onDrive.insert(e.path().filename().string());
    }
  }
  EXPECT_EQ(onDrive, shown);
  for (const auto& n : shown) EXPECT_EQ(files.count(n), 1u) << n;
}

// The frames of a preview are the very frames the pad gets once the scene is shown: a grid
// scene's setup, and for a grid scene with a picture and a bar the clearing canvas start and one
// panel per widget, the picture last. The scenes' values are fixed, so the two may not differ.
TEST(StudioStart, ThePreviewsFramesAreWhatThePadGets) {
  World w;
  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const httplib::Headers auth = {{"X-Vantorel-Token", readFile(w.data + "/api-token.txt")}};
  httplib::Client cli("127.0.0.1", port);
  auto set = cli.Post("/api/values", auth, R"({"room":"21.5","level":40})", "application/json");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;
  vantorel::gfx::Image dot(40, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = dot.At(x, y);
      p[0] = uint8_t(x * 6);
      p[1] = uint8_t(y * 6);
      p[2] = 120;
      p[3] = 255;
    }
  }
  auto png = vantorel::gfx::EncodePNGFull(dot, vantorel::gfx::PNGLevel::Default);
  ASSERT_TRUE(png);
  auto up = cli.Post("/api/images", auth, {{"file", *png, "dot.png", "image/png"}});
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;

  struct row {
    const char* id;
    const char* scene;
    bool canvas;
  };
  const row rows[] = {
      {"pv-grid",
       R"({"id":"pv-grid","name":"Grid","layout":"grid","grid":{"cols":["*","*"],"rows":["*","*"]},)"
       R"("widgets":[{"type":"text","col":0,"row":0,"text":"Room {{custom.room}} C","fg":"#FFFFFF",)"
       R"("bg":"#203040"},{"type":"text","col":1,"row":0,"text":"Fixed"},)"
       R"({"type":"text","col":0,"row":1,"col_span":2,"text":"A wide line"}]})",
       false},
      {"pv-canvas",
       R"({"id":"pv-canvas","name":"Canvas","layout":"grid","grid":{"cols":["*","*"],"rows":["*","*"]},)"
       R"("widgets":[{"type":"text","col":0,"row":0,"text":"Room {{custom.room}} C"},)"
       R"({"type":"bar","col":1,"row":0,"fill":"custom.level","bg":"#22D3EE"},)"
       R"({"type":"image","col":0,"row":1,"image":"dot.png"},)"
       R"({"type":"text","col":1,"row":1,"text":"Label"}]})",
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.id);
    auto saved = cli.Post("/api/scenes", auth, r.scene, "application/json");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    auto pv = cli.Post("/api/preview", auth, r.scene, "application/json");
    ASSERT_TRUE(pv);
    ASSERT_EQ(pv->status, 200) << pv->body;
    auto v = json::Parse(pv->body);
    ASSERT_TRUE(v && v->IsObject()) << pv->body;
    ASSERT_EQ(v->Find("error"), nullptr) << pv->body;
    std::vector<std::string> want;
    for (const auto& f : v->Find("frames")->AsArray()) want.push_back(f.AsString());
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want[0].rfind(R"({"cmd":"start")", 0), 0u) << want[0];
    EXPECT_EQ(want[0].find(R"("clear_canvas":true)") != std::string::npos, r.canvas) << want[0];
    if (r.canvas) {
      EXPECT_EQ(want.size(), 5u);
      EXPECT_NE(want.back().find(".png"), std::string::npos) << want.back();
    }

    // Show on pad, as the designer does it: the pad gets the same frames in the same order.
    w.pad->ClearFrames();
    auto shown = cli.Post(std::string("/api/scenes/") + r.id + "/activate?again=1", auth, "{}",
                          "application/json");
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->status, 200) << shown->body;
    std::vector<std::string> got;
    const bool same = w.pad->WaitFor(
        [&](const std::vector<vantorel::testutil::PadFrame>& frames) {
          got.clear();
          for (const auto& f : frames) {
            if (f.kind == "cus") got.push_back(f.payload);
          }
          return std::search(got.begin(), got.end(), want.begin(), want.end()) != got.end();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(same) << "preview:\n"
                      << fmt::format("{}", fmt::join(want, "\n")) << "\npad:\n"
                      << fmt::format("{}", fmt::join(got, "\n")) << "\n"
                      << readFile(w.data + "/studio.log");
  }
  EXPECT_EQ(terminate(run), 0);
}

// With the demo player the pad's own Now Playing screen gets its record and its cover file.
TEST(StudioStart, TheDemoSongReachesThePadsNowPlayingScreen) {
  World w;
  auto run = w.start({"--no-window", "--demo"}, freePort());
  const int port = portOf(run.line);
  ASSERT_NE(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  httplib::Client cli("127.0.0.1", port);
  // Whenever music plays, on a pad that has the screen.
  auto set = cli.Post("/api/settings", {{"X-Vantorel-Token", token}},
                      R"({"display":{"nowPlaying":"auto"}})", "application/json");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;

  std::string record;
  ASSERT_TRUE(w.pad->WaitFor([&record](const auto& frames) {
    for (const auto& f : frames) {
      if (f.kind == "pcs" && f.payload.find(R"("cmd":1231)") != std::string::npos &&
          f.payload.find(R"("art":"cover.bin")") != std::string::npos) {
        record = f.payload;
        return true;
      }
    }
    return false;
  })) << readFile(w.data + "/studio.log");
  auto v = json::Parse(record);
  ASSERT_TRUE(v) << record;
  EXPECT_EQ(v->Find("state")->AsString(), "Playing");
  EXPECT_EQ(v->Find("title")->AsString(), "Midnight Circuit");
  EXPECT_EQ(v->Find("source")->AsString(), "Spotify");
  auto cover = vantorel::gfx::DecodeImage(vantorel::media::demoCover(0));
  ASSERT_TRUE(cover);
  EXPECT_EQ(readFile(w.dir.File("drive") + "/player/cover.bin"), *vantorel::gfx::CoverBin(*cover));
  EXPECT_EQ(terminate(run), 0);
}

// A cover look-up that answers once the exit has begun: what its end would reach (the hub's
// publishing, the API server's listener) is going or gone by then, so its answer is dropped, the
// sanitizers see nothing used after it was freed, and the exit still writes the day's diary.
TEST(StudioStart, ACoverAnswerDuringTheExitReachesNothingGone) {
  World w;
  // Covers on; the rest stays on the loopback as in every test.
  ASSERT_TRUE(vantorel::base::MakeDirs(w.data, 0700));
  ASSERT_TRUE(vantorel::base::WriteFileAtomic(
      w.data + "/config.json",
      R"({"display":{"noOnlineCovers":false},"stats":{"pingHost":"127.0.0.1"},)"
      R"("weather":{"enabled":false}})",
      0600));
  const std::string logPath = w.data + "/studio.log";
  std::atomic<bool> over{false};
  std::mutex m;
  std::vector<std::string> searches;
  vantorel::testutil::LoopbackServer covers;
  // A search is answered only once the program logged the end of its tasks (Deezer's, asked when
  // iTunes' times out on a slow machine, as well).
  auto held = [&](const httplib::Request& q, httplib::Response& r) {
    {
      std::lock_guard lk(m);
      searches.push_back(q.path + " " + q.get_param_value("term") + q.get_param_value("q"));
    }
    vantorel::testutil::Eventually(
        [&] { return over || readFile(logPath).find("exit: tasks ended") != std::string::npos; },
        std::chrono::seconds(60));
    r.set_content(R"({"resultCount":1,"results":[{"trackName":"Midnight Circuit",)"
                  R"("artistName":"Neon Atlas","collectionName":"Signals","artworkUrl100":")" +
                      covers.URL("/pic/100x100bb.png") + R"("}]})",
                  "application/json");
  };
  covers.server().Get("/itunes/search", held);
  covers.server().Get("/deezer/search", held);
  covers.server().Get("/pic/600x600bb.png", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(vantorel::media::demoCover(1), "image/png");
  });
  covers.Start();
  // Lets a held search go however the test ends, before the server is stopped.
  struct release {
    std::atomic<bool>& over;
    ~release() { over = true; }
  } releaseSearch{over};
  w.env.push_back(vantorel::testutil::CoverServiceEnv(covers.URL()));

  auto run = w.start({"--no-window", "--demo"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  httplib::Client cli("127.0.0.1", port);
  // The demo song is being looked up, on the test's service, and its seconds are counted.
  ASSERT_TRUE(vantorel::testutil::Eventually(
      [&] {
        std::lock_guard lk(m);
        return !searches.empty();
      },
      std::chrono::seconds(60)))
      << readFile(logPath);
  {
    std::lock_guard lk(m);
    EXPECT_EQ(searches.at(0), "/itunes/search Neon Atlas Midnight Circuit");
  }
  waitJSON(cli, token, "/api/values", [](const json::Value& v) {
    for (const auto& row : v.AsArray()) {
      if (textAt(row, {"key"}) == "media.today_secs") return textAt(row, {"value"}) != "0";
    }
    return false;
  });

  EXPECT_EQ(terminate(run), 0);
  const std::string err = readFile(run.errPath);
  for (const char* report :
       {"AddressSanitizer", "LeakSanitizer", "runtime error:", "terminate called"}) {
    EXPECT_EQ(err.find(report), std::string::npos) << err;
  }
  const std::string log = readFile(logPath);
  EXPECT_NE(log.find("exit: listening statistics saved"), std::string::npos) << log;
  // The answer came too late to be taken or told.
  const size_t quitting = log.find("quitting");
  ASSERT_NE(quitting, std::string::npos) << log;
  EXPECT_EQ(log.find("cover for", quitting), std::string::npos) << log;
  auto diary = json::Parse(readFile(w.data + "/listening.json"));
  ASSERT_TRUE(diary && diary->IsObject()) << readFile(w.data + "/listening.json");
  const json::Value* artists = diary->Find("artists");
  ASSERT_TRUE(artists != nullptr && artists->IsObject()) << json::Encode(*diary);
  const json::Value* heard = artists->Find("Neon Atlas");
  ASSERT_TRUE(heard != nullptr && heard->IsNumber()) << json::Encode(*diary);
  EXPECT_GT(heard->AsDouble(), 0);
}

// The built-in media reader is the program itself with an internal option.
TEST(StudioStart, RunsTheMediaReaderChild) {
  TempDir dir;
  auto p = Process::Start({.argv = {STUDIO_BIN, "--media-reader"},
                           .env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.File("no-bus")},
                           .death_signal = SIGKILL});
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  for (;;) {
    auto n = (*p)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(out,
            "{\"error\":\"media sessions are not available on this PC (no D-Bus session bus)\"}\n");
  EXPECT_EQ((*p)->Wait(), 2);
}

// Command lines that end before anything starts.
TEST(StudioStart, CommandLineExits) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usageOnStderr;
  };
  const Case cases[] = {
      {{"-h"}, 0, false},         {{"--help"}, 0, false}, {{"--nope"}, 2, true},
      {{"--port", "x"}, 2, true}, {{"--data"}, 2, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERRFILE\"",
                                     STUDIO_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto p = Process::Start(
        {.argv = argv,
         .env = {"ERRFILE=" + dir.File("err"), "VANTOREL_STUDIO_HOME=" + dir.File("home")},
         .death_signal = SIGKILL});
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    for (;;) {
      auto n = (*p)->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    EXPECT_EQ((*p)->Wait(), c.code) << c.args[0];
    const std::string err = readFile(dir.File("err"));
    EXPECT_EQ(err.find("Usage of vantorel-studio:") != std::string::npos, c.usageOnStderr);
    if (c.code == 0) {
      EXPECT_EQ(out.rfind("Usage of vantorel-studio:", 0), 0u);
    }
    // Nothing was created for a command line that ended early.
    EXPECT_FALSE(std::filesystem::exists(dir.File("home"))) << c.args[0];
  }
}

}  // namespace

// The desk answers through the API from the first start: a timer started there counts down in
// the live values, a note is kept across starts, and the example plug-in was written once.
// The knob press (a pad key bound to "nav-select") on the desk screens: the timer starts,
// pauses and stops ringing; the office sign cycles; the pet takes a cuddle.
TEST(StudioStart, TheKnobPressWorksOnTheDeskScreens) {
  World w;
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  const httplib::Headers auth = {{"X-Vantorel-Token", token}};
  httplib::Client cli("127.0.0.1", port);
  auto bound =
      cli.Post("/api/bindings", auth,
               R"({"bindings":[{"action":"nav-select","kind":"padkey","key":15,"state":1}]})",
               "application/json");
  ASSERT_TRUE(bound);
  ASSERT_EQ(bound->status, 200) << bound->body;
  auto show = [&](const std::string& id) {
    auto r = cli.Post("/api/scenes/" + id + "/activate", auth, "{}", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    waitJSON(cli, token, "/api/state", [&](const json::Value& v) {
      return textAt(v, {"display", "mode", "sceneId"}) == id;
    });
  };
  auto press = [&] { ASSERT_TRUE(w.pad->SendKey(15, 1)); };
  auto timerState = [&](const std::string& want) {
    waitJSON(cli, token, "/api/timer", [&](const json::Value& v) {
      return textAt(v, {"state", "mode"}) == want || textAt(v, {"values", "timer.state"}) == want;
    });
  };

  ASSERT_NO_FATAL_FAILURE(show("timer"));
  press();
  timerState("Running");
  press();
  timerState("Paused");
  // A timer that rings stops with the knob too.
  auto done =
      cli.Post("/api/timer", auth, R"({"action":"start","duration":"0:01"})", "application/json");
  ASSERT_TRUE(done);
  waitJSON(cli, token, "/api/timer", [](const json::Value& v) {
    return textAt(v, {"values", "timer.state"}) == "Done";
  });
  ASSERT_NO_FATAL_FAILURE(show("timer"));
  press();
  timerState("Ready");

  // A new office status brings the sign up; the knob press there cycles the status.
  auto busy = cli.Post("/api/office", auth, R"({"id":"busy"})", "application/json");
  ASSERT_TRUE(busy);
  ASSERT_EQ(busy->status, 200) << busy->body;
  waitJSON(cli, token, "/api/state", [](const json::Value& v) {
    return textAt(v, {"display", "mode", "sceneId"}) == "office-status";
  });
  press();
  waitJSON(cli, token, "/api/office", [&](const json::Value& v) {
    return textAt(v, {"state", "id"}) != "busy";
  });
  // With "don't switch" on, a change leaves the pad where it is.
  auto quiet = cli.Post("/api/office", auth, R"({"noSwitch":true})", "application/json");
  ASSERT_TRUE(quiet);
  ASSERT_EQ(quiet->status, 200) << quiet->body;

  ASSERT_NO_FATAL_FAILURE(show("pet"));
  auto away = cli.Post("/api/office", auth, R"({"id":"away"})", "application/json");
  ASSERT_TRUE(away);
  const std::string petted =
      textAt(waitJSON(cli, token, "/api/pet", [](const json::Value&) { return true; }),
             {"state", "lastPet"});
  press();
  // Awake he counts the cuddle, asleep he yawns; either way he was petted just now.
  waitJSON(cli, token, "/api/pet", [&](const json::Value& v) {
    return textAt(v, {"state", "lastPet"}) != petted;
  });
  EXPECT_EQ(textAt(waitJSON(cli, token, "/api/state", [](const json::Value&) { return true; }),
                   {"display", "mode", "sceneId"}),
            "pet");
  EXPECT_EQ(terminate(run), 0);
  EXPECT_EQ(readFile(w.data + "/studio.log").find("knob 2 press: nothing to do"),
            std::string::npos);
}

TEST(StudioStart, TheDeskRunsAndKeepsItsState) {
  World w;
  // --port moves on when another process took the port meanwhile.
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  const httplib::Headers auth = {{"X-Vantorel-Token", token}};
  httplib::Client cli("127.0.0.1", port);

  for (const auto& [folder, files] : vantorel::web::ExamplePlugins()) {
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(readFile(w.data + "/plugins/" + folder + "/" + name), std::string(bytes)) << name;
    }
  }

  auto started =
      cli.Post("/api/timer", auth, R"({"action":"start","duration":"25m","label":"Tea"})",
               "application/json");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 200) << started->body;
  waitJSON(cli, token, "/api/values", [](const json::Value& v) {
    bool running = false, tea = false;
    for (const auto& row : v.AsArray()) {
      running =
          running || (textAt(row, {"key"}) == "timer.state" && textAt(row, {"value"}) == "Running");
      tea = tea || (textAt(row, {"key"}) == "timer.label" && textAt(row, {"value"}) == "Tea");
    }
    return running && tea;
  });

  auto note = cli.Post("/api/notes", auth, R"({"title":"Buy milk"})", "application/json");
  ASSERT_TRUE(note);
  ASSERT_EQ(note->status, 200) << note->body;
  // Pet and status sign answer too.
  auto pet = cli.Get("/api/pet", auth);
  ASSERT_TRUE(pet);
  EXPECT_EQ(pet->status, 200) << pet->body;
  EXPECT_EQ(terminate(run), 0);

  auto again = w.start({"--no-window"}, port, "b");
  ASSERT_EQ(portOf(again.line), port) << again.line;
  json::Value notes = waitJSON(cli, token, "/api/notes", [](const json::Value& v) {
    const json::Value* list = v.IsObject() ? v.Find("notes") : nullptr;
    return list != nullptr && list->IsArray() && list->AsArray().size() == 1;
  });
  EXPECT_EQ(textAt(notes.Find("notes")->AsArray()[0], {"title"}), "Buy milk");
  waitJSON(cli, token, "/api/timer", [](const json::Value& v) {
    return textAt(v, {"state", "label"}) == "Tea";
  });
  EXPECT_EQ(terminate(again), 0);
}

// The last screen is restored before the API serves: a client that picks a screen as soon as the
// API answers, even before the address line, keeps its choice.
TEST(StudioStart, AScreenChosenRightAfterTheAddressStands) {
  World w;
  const int want = freePort();
  // A first start restores the seeded designed scene.
  auto run = w.spawn({}, want);
  ASSERT_TRUE(run.proc);
  std::atomic<bool> chosen{false};
  {
    // Asks again and again from the moment the token exists until the API takes it.
    std::jthread asker([&](std::stop_token stop) {
      httplib::Client cli("127.0.0.1", want);
      cli.set_connection_timeout(std::chrono::milliseconds(200));
      while (!stop.stop_requested()) {
        const std::string token = readFile(w.data + "/api-token.txt");
        if (token.size() == 32) {
          auto r = cli.Post("/api/mode", {{"X-Vantorel-Token", token}}, R"({"mode":"off"})",
                            "application/json");
          if (r && r->status == 200) {
            chosen = true;
            return;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    World::readLine(run);
    ASSERT_EQ(portOf(run.line), want) << run.line << "\n(the port was taken meanwhile)";
    ASSERT_TRUE(
        vantorel::testutil::Eventually([&] { return chosen.load(); }, std::chrono::seconds(30)));
  }
  const int port = want;
  const std::string token = readFile(w.data + "/api-token.txt");
  httplib::Client cli("127.0.0.1", port);
  // The window opens on a task started by the start-up's last step: by then every earlier
  // step, the restore included, has run.
  ASSERT_TRUE(vantorel::testutil::Eventually(
      [&] { return !readFile(w.dir.File("opened")).empty(); }, std::chrono::seconds(30)))
      << readFile(w.data + "/studio.log");
  const json::Value state =
      waitJSON(cli, token, "/api/state", [](const json::Value&) { return true; });
  EXPECT_EQ(textAt(state, {"display", "mode", "kind"}), "off") << json::Encode(state);
  EXPECT_EQ(terminate(run), 0);
}

// A notes path that is no regular file, or a database past the reader's size limit, never holds
// up the start: the address comes about as soon as a normal start's, the notes page says why
// nothing was read, and the program ends on a terminate signal as usual.
TEST(StudioStart, AStrangeNotesPathNeverHoldsUpTheStart) {
  // A normal start on this machine, now, is the measure; the room above it is for a loaded one.
  std::chrono::steady_clock::duration normal{};
  {
    World w;
    auto run = w.start({"--no-window"}, freePort());
    ASSERT_GT(portOf(run.line), 0) << run.line;
    normal = run.lineAfter;
    EXPECT_EQ(terminate(run), 0);
  }
  const auto bound = 2 * normal + std::chrono::seconds(4);

  TempDir files;
  const std::string fifo = files.File("notes.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A database header on a sparse file past 256 MiB.
  const std::string big = files.File("plum.sqlite");
  ASSERT_TRUE(vantorel::base::WriteFileAtomic(
      big, std::string("SQLite format 3\0", 16) + std::string(84, '\0'), 0600));
  ASSERT_EQ(::truncate(big.c_str(), off_t(300) << 20), 0);
  const struct {
    std::string path, status;
  } cases[] = {
      {fifo, fifo + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {big, big + " is over 256 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    World w;
    ASSERT_TRUE(vantorel::base::MakeDirs(w.data, 0700));
    ASSERT_TRUE(vantorel::base::WriteFileAtomic(
        w.data + "/config.json",
        json::Encode(json::Record({{"notes", json::Record({{"path", c.path}})}})), 0600));
    auto run = w.start({"--no-window"}, freePort());
    const int port = portOf(run.line);
    ASSERT_GT(port, 0) << run.line << readFile(w.data + "/studio.log");
    EXPECT_LT(run.lineAfter, bound)
        << "a normal start took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(normal).count() << " ms";
    httplib::Client cli("127.0.0.1", port);
    const std::string token = readFile(w.data + "/api-token.txt");
    waitJSON(cli, token, "/api/notes",
             [&](const json::Value& v) { return textAt(v, {"windowsStatus"}) == c.status; });
    KillAfter hung(*run.proc, std::chrono::seconds(60));
    EXPECT_EQ(terminate(run), 0);
  }
}

// A named pipe or a folder in place of the files the program opens from its data folder at
// start never holds the start: each is refused with its reason (the log itself goes to standard
// error then), a store's file is kept aside, and the program serves and ends as usual.
TEST(StudioStart, WhatIsNoRegularFileInTheDataFolderNeverHoldsUpTheStart) {
  const std::vector<std::string> files = {"notes.json",        "config.json",
                                          "api-token.txt",     "timer.json",
                                          "office.json",       "pet.json",
                                          "listening.json",    "ai-usage.json",
                                          "instance.json",     "studio.ico.tmp",
                                          "frames/index.json", "scenes/desk.json",
                                          "studio.log",        "plugins/odd/plugin.json"};
  const struct {
    const char* name;
    int (*make)(const std::string&);
  } kinds[] = {
      {"named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    World w;
    for (const auto& f : files) {
      const std::string path = w.data + "/" + f;
      ASSERT_TRUE(vantorel::base::MakeDirs(path.substr(0, path.rfind('/')), 0700));
      ASSERT_EQ(k.make(path), 0) << path;
    }
    auto run = w.start({"--no-window"}, freePort());
    const int port = portOf(run.line);
    ASSERT_GT(port, 0) << run.line << readFile(run.errPath);
    // The settings were kept aside and written anew, the token with them.
    auto cfg = json::Parse(readFile(w.data + "/config.json"));
    ASSERT_TRUE(cfg && cfg->Find("token")) << readFile(run.errPath);
    httplib::Client cli("127.0.0.1", port);
    const httplib::Headers auth = {{"X-Vantorel-Token", cfg->Find("token")->AsString()}};
    auto notes = cli.Get("/api/notes", auth);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->status, 200) << notes->body;
    // The Pad page's log and its download answer as for a missing log, and leave no worker
    // waiting on the pipe: the exit below would wait with it.
    auto log = cli.Get("/api/studio-log", auth);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->status, 200) << log->body;
    EXPECT_EQ(
        log->body,
        json::Encode(json::Record({{"text", ""}, {"size", 0}, {"path", w.data + "/studio.log"}})) +
            "\n");
    auto download = cli.Get("/api/studio-log/download", auth);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_EQ(download->body, "");
    KillAfter hung(*run.proc, std::chrono::seconds(60));
    EXPECT_EQ(terminate(run), 0);

    const std::string err = readFile(run.errPath);
    const std::string d = w.data + "/";
    for (const std::string& said : {
             "log: " + d + "studio.log is not a regular file",
             "notes: " + d + "notes.json could not be read (not a regular file); kept it as " + d +
                 "notes.json.bad",
             "settings: " + d + "config.json could not be read (not a regular file)",
             "timer: " + d + "timer.json could not be read (not a regular file)",
             "instance: " + d + "instance.json is not a regular file",
             "tray: could not write the icon: " + d + "studio.ico.tmp is not a regular file",
         }) {
      EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(w.data + "/notes.json") ||
                !std::filesystem::exists(w.data + "/notes.json"));
  }
}

// A terminate signal ends the program at whatever step of the start-up it comes: while it waits
// for an older program that never lets go (a wait of 15 s), and as soon as it has begun.
TEST(StudioStart, TerminateEndsTheStartAtAnyStep) {
  {
    World w;
    ASSERT_TRUE(vantorel::base::MakeDirs(w.data, 0755));
    const int lock = ::open((w.runtime + "/VantorelStudio.SingleInstance.lock").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // An older program that agrees to quit and never does.
    httplib::Server old;
    old.Get("/api/state", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"1.0.1"})", "application/json");
    });
    old.Post("/api/quit", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true})", "application/json");
    });
    const int oldPort = old.bind_to_any_port("127.0.0.1");
    std::jthread serving([&] { old.listen_after_bind(); });
    while (!old.is_running()) std::this_thread::yield();
    ASSERT_TRUE(vantorel::base::WriteFileAtomic(
        w.data + "/instance.json",
        fmt::format(R"({{"port":{},"token":"oldtoken","pid":4242}})", oldPort), 0600));

    auto run = w.spawn({"--no-window"}, freePort());
    ASSERT_TRUE(run.proc);
    KillAfter hung(*run.proc, std::chrono::seconds(60));
    ASSERT_TRUE(vantorel::testutil::Eventually(
        [&] {
          return readFile(w.data + "/studio.log").find("asking it to quit so 1.0.2 takes over") !=
                 std::string::npos;
        },
        std::chrono::seconds(30)))
        << readFile(w.data + "/studio.log");
    const auto asked = std::chrono::steady_clock::now();
    ::kill(run.proc->Pid(), SIGTERM);
    EXPECT_EQ(run.proc->Wait(), 0);
    // Under the 15 s the start would wait for the older program, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10))
        << "the start waited for the older program";
    old.stop();
    ::close(lock);
  }
  {
    World w;
    auto run = w.spawn({"--no-window"}, freePort());
    ASSERT_TRUE(run.proc);
    KillAfter hung(*run.proc, std::chrono::seconds(60));
    ASSERT_TRUE(vantorel::testutil::Eventually(
        [&] {
          return readFile(w.data + "/studio.log").find("Vantorel Studio 1.0.2 starting") !=
                 std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(1)));
    ::kill(run.proc->Pid(), SIGTERM);
    EXPECT_EQ(run.proc->Wait(), 0) << readFile(w.data + "/studio.log");
    EXPECT_FALSE(std::filesystem::exists(w.data + "/instance.json"));
  }
}

// A reconnect the user asks for closes the pad's port on purpose: it is no drop of the pad (no
// incident, nothing counted in the hour), and the scene goes to the pad again. A hang-up of the
// pad in the same run still is one.
TEST(StudioStart, AReconnectAskedForIsNoPadDrop) {
  World w;
  auto run = w.start({"--no-window"}, freePort());
  const int port = portOf(run.line);
  ASSERT_GT(port, 0) << run.line;
  const std::string token = readFile(w.data + "/api-token.txt");
  const httplib::Headers auth = {{"X-Vantorel-Token", token}};
  httplib::Client cli("127.0.0.1", port);
  ASSERT_TRUE(padGot(*w.pad, ".png", kPicturesShown)) << readFile(w.data + "/studio.log");
  // The scene's start, then its picture: the scene is on the pad from the top.
  const auto shownAnew = [&] {
    return w.pad->WaitFor(
        [](const auto& frames) {
          auto start = std::find_if(frames.begin(), frames.end(), [](const auto& f) {
            return f.kind == "cus" && f.payload.find(R"("clear_canvas":true)") != std::string::npos;
          });
          return std::any_of(start, frames.end(), [](const auto& f) {
            return f.kind == "cus" && f.payload.find(".png") != std::string::npos;
          });
        },
        kPicturesShown);
  };
  w.pad->ClearFrames();
  // A gauge whose value never changes: its one picture stays, and nothing sets the scene up
  // again by itself, so the pad's hang-up below finds the scene on the pad.
  ASSERT_NO_FATAL_FAILURE(
      saveAndShow(cli, auth, "gauge",
                  R"({"id":"gauge","name":"Gauge","layout":"canvas","widgets":[)"
                  R"({"type":"graphic","x":0,"y":0,"w":240,"h":200,)"
                  R"("graphic":{"kind":"gauge","bind":"custom.still","steps":8}}]})"));
  ASSERT_TRUE(shownAnew()) << readFile(w.data + "/studio.log");

  struct Health {
    size_t incidents = 0;
    int64_t drops = 0;
  };
  auto health = [&] {
    Health h;
    auto r = cli.Get("/api/pad/health", auth);
    if (!r || r->status != 200) return h;
    auto v = json::Parse(r->body);
    if (!v || !v->IsObject()) return h;
    if (const json::Value* i = v->Find("incidents"); i != nullptr && i->IsArray())
      h.incidents = i->AsArray().size();
    if (const json::Value* d = v->Find("drops_last_hour"); d != nullptr && d->IsInt())
      h.drops = d->AsInt();
    return h;
  };
  const Health before = health();

  for (int i = 0; i < 6; ++i) {
    w.pad->ClearFrames();
    auto r = cli.Post("/api/device/reconnect", auth, "{}", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // The pad takes the scene again from its start, which the program sends once it saw the
    // pad back: an incident would be written by then.
    ASSERT_TRUE(shownAnew()) << "reconnect " << i << ": " << readFile(w.data + "/studio.log");
    const Health now = health();
    EXPECT_EQ(now.incidents, before.incidents) << "reconnect " << i;
    EXPECT_EQ(now.drops, before.drops) << "reconnect " << i;
  }

  // A hang-up while the scene is still being set up is no drop, so the last setting-up must be
  // over first. A value pushed over the scene goes out from a step after the one that set it up
  // (a canvas sends it whole, as a new picture of the gauge); the second of two pushes comes from
  // a step that found the scene set up.
  std::vector<std::string> pictures;
  ASSERT_TRUE(w.pad->WaitFor(
      [&](const auto& frames) {
        for (const auto& f : frames) {
          if (f.kind == "cus" && f.payload.find(".png") != std::string::npos) {
            pictures = {f.payload};
          }
        }
        return !pictures.empty();
      },
      kPicturesShown));
  for (const char* value : {R"({"still":100})", R"({"still":50})"}) {
    w.pad->ClearFrames();
    auto set = cli.Post("/api/values", auth, value, "application/json");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    ASSERT_TRUE(w.pad->WaitFor(
        [&](const auto& frames) {
          for (const auto& f : frames) {
            if (f.kind == "cus" && f.payload.find(".png") != std::string::npos &&
                std::find(pictures.begin(), pictures.end(), f.payload) == pictures.end()) {
              pictures.push_back(f.payload);
              return true;
            }
          }
          return false;
        },
        kPicturesShown))
        << value << ": " << readFile(w.data + "/studio.log");
  }

  // The pad itself hangs up: that is a drop, and an incident once it is back.
  w.pad->HangUp();
  EXPECT_TRUE(vantorel::testutil::Eventually([&] { return health().drops == before.drops + 1; },
                                             std::chrono::seconds(30)))
      << readFile(w.data + "/studio.log");
  w.pad->Replug();
  EXPECT_TRUE(vantorel::testutil::Eventually(
      [&] { return health().incidents == before.incidents + 1; }, std::chrono::seconds(30)))
      << readFile(w.data + "/studio.log");
  EXPECT_EQ(terminate(run), 0);
}
