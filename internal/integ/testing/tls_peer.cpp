#include "integ/testing/tls_peer.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantorel::integ::testing {

bool MakeCert(const std::string& dir, const std::string& dnsName) {
  std::string cmd = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
      "'{0}/key.pem' -out '{0}/cert.pem' -days 2 -subj /CN={1} -addext subjectAltName=DNS:{1} "
      ">/dev/null 2>&1 && chmod 644 '{0}/key.pem'",
      dir, dnsName);
  return std::system(cmd.c_str()) == 0;
}

void Peer::Send(const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    int n = SSL_write(ssl_, s.data() + off, int(s.size() - off));
    if (n <= 0) return;
    off += size_t(n);
  }
}

std::string Peer::Line() {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      return l;
    }
    char tmp[1024];
    int n = SSL_read(ssl_, tmp, sizeof tmp);
    if (n <= 0) return "";
    buf_.append(tmp, size_t(n));
  }
}

void Peer::WaitClose() {
  char tmp[256];
  while (SSL_read(ssl_, tmp, sizeof tmp) > 0) {
  }
}

int FreePort() {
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

Responder::Responder(const std::string& certDir, std::function<void(Peer&)> script) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(ctx_, (certDir + "/cert.pem").c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx_, (certDir + "/key.pem").c_str(), SSL_FILETYPE_PEM);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 4);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  th_ = std::jthread([this, script = std::move(script)](std::stop_token st) {
    pollfd p{fd_, POLLIN, 0};
    while (!st.stop_requested()) {
      if (::poll(&p, 1, 50) > 0) break;
    }
    if (st.stop_requested()) return;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      Peer peer(ssl);
      script(peer);
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(c);
  });
}

Responder::~Responder() {
  th_.request_stop();
  if (th_.joinable()) th_.join();
  ::close(fd_);
  SSL_CTX_free(ctx_);
}

Dovecot::Dovecot(const std::string& dir, const std::string& user, const std::string& password)
    : dir_(dir), user_(user) {
  // The auth process reads the passwd file as the dovecot user; the mailbox belongs to nobody.
  ::chmod(dir.c_str(), 0755);
  if (!MakeCert(dir, "localhost")) return;
  { std::ofstream(dir + "/passwd") << user << ":{PLAIN}" << password << "\n"; }
  ::chmod((dir + "/passwd").c_str(), 0644);
  for (const char* d : {"/mail", "/home"}) ::mkdir((dir + d).c_str(), 0755);
  std::string md = Maildir();
  ::mkdir(md.c_str(), 0700);
  for (const char* d : {"/new", "/cur", "/tmp"}) ::mkdir((md + d).c_str(), 0700);
  port_ = FreePort();
  std::ofstream(dir + "/dovecot.conf") << fmt::format(
      R"(protocols = imap
listen = 127.0.0.1
base_dir = {0}/run
state_dir = {0}/state
log_path = {0}/dovecot.log
ssl = required
ssl_cert = <{0}/cert.pem
ssl_key = <{0}/key.pem
ssl_min_protocol = TLSv1.2
auth_failure_delay = 0
auth_mechanisms = plain login
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = {1}
    ssl = yes
  }}
}}
passdb {{
  driver = passwd-file
  args = {0}/passwd
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={0}/home/%u mail=maildir:{0}/mail/%u
}}
)",
      dir, port_);
}

bool Dovecot::Start() {
  if (port_ == 0) return false;
  std::string chown = fmt::format("chown -R nobody:nogroup '{}'", Maildir());
  if (std::system(chown.c_str()) != 0) return false;
  std::string conf = dir_ + "/dovecot.conf";
  // A terminate signal also when the test ends without the destructor: dovecot then stops
  // its own processes.
  auto started = base::Process::Start({.argv = {"dovecot", "-F", "-c", conf},
                                       .pipe_stdin = false,
                                       .pipe_stdout = false,
                                       .death_signal = SIGTERM});
  if (!started) return false;
  server_ = std::move(*started);
  // Waits for the peer to come up, not for time to pass.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port_));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    // Ended already: looked at without reaping, which Wait does.
    siginfo_t si{};
    if (::waitid(P_PID, id_t(server_->Pid()), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        si.si_pid != 0) {
      server_->Wait();
      server_.reset();
      return false;
    }
    ::poll(nullptr, 0, 20);
  }
  return false;
}

std::string Dovecot::Log() const {
  std::ifstream f(dir_ + "/dovecot.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Dovecot::~Dovecot() {
  if (server_) {
    ::kill(server_->Pid(), SIGTERM);
    server_->Wait();
  }
}

}  // namespace vantorel::integ::testing
