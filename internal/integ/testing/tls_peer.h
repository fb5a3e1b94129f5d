// Test peers for the mail check: a certificate made by the openssl tool, a scripted TLS
// responder on loopback, and a private dovecot started from a temporary configuration.
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/process.h"

namespace vantorel::integ::testing {

// A self-signed certificate for the names (DNS entries) written into dir/cert.pem and
// dir/key.pem; returns false when the tool failed.
bool MakeCert(const std::string& dir, const std::string& dnsName);

// One accepted TLS connection as the responder's script sees it.
class Peer {
 public:
  explicit Peer(SSL* ssl) : ssl_(ssl) {}
  void Send(const std::string& s);
  // One line without its CRLF; empty at the end of the stream.
  std::string Line();
  // Blocks until the client closes.
  void WaitClose();

 private:
  SSL* ssl_;
  std::string buf_;
};

// Accepts one connection on 127.0.0.1 and runs the script on it.
class Responder {
 public:
  Responder(const std::string& certDir, std::function<void(Peer&)> script);
  ~Responder();
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::jthread th_;
};

int FreePort();

// dovecot -F with a configuration in dir: implicit TLS on a free port, one passwd-file user
// and a maildir under dir/mail/<user>.
class Dovecot {
 public:
  Dovecot(const std::string& dir, const std::string& user, const std::string& password);
  ~Dovecot();
  // Hands the maildir to nobody, starts dovecot and waits until it accepts connections.
  bool Start();
  int Port() const { return port_; }
  std::string Maildir() const { return dir_ + "/mail/" + user_; }
  std::string Log() const;

 private:
  std::string dir_, user_;
  std::unique_ptr<base::Process> server_;
  int port_ = 0;
};

}  // namespace vantorel::integ::testing
