// AES-256-GCM under a random key kept in a 0600 file in the data folder; the stored bytes are
// nonce, ciphertext and tag, behind the same marker the Windows build uses.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "config/store.h"
#include "integ/secret.h"

namespace vantorel::integ {

namespace {

constexpr std::string_view kMarker = "dpapi:";
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
constexpr const char* kKeyFile = "password.key";

std::mutex g_mu;
std::string g_dir;

std::string keyPath() {
  std::lock_guard lk(g_mu);
  return (g_dir.empty() ? config::AppDir() : g_dir) + "/" + kKeyFile;
}

std::string errnoText(int e) { return std::strerror(e); }

base::Result<std::string> readKey(const std::string& path) {
  auto opened = base::OpenRegular(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) return base::Fail("password key: " + opened.error().What(), opened.error().Kind());
  const int fd = *opened;
  std::string key(kKeyLen + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != ssize_t(kKeyLen)) return base::Fail("password key file is damaged");
  key.resize(kKeyLen);
  return key;
}

// The key, made on first use. Two callers racing are settled by O_EXCL.
base::Result<std::string> loadOrMakeKey() {
  std::string path = keyPath();
  auto k = readKey(path);
  if (k || k.error().Kind() != base::ErrorKind::NotFound) return k;
  std::string key(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(kKeyLen)) != 1) {
    return base::Fail("no random bytes for the password key");
  }
  std::string dir = path.substr(0, path.rfind('/'));
  if (auto st = base::MakeDirs(dir); !st) return base::Fail(st.error());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return readKey(path);
    return base::Fail("password key: " + errnoText(errno));
  }
  bool ok = ::write(fd, key.data(), key.size()) == ssize_t(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return base::Fail("password key could not be written");
  }
  return key;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string b64Encode(std::string_view in) {
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kB64[(v >> s) & 63]);
  }
  if (size_t rest = in.size() - i) {
    uint32_t v = uint8_t(in[i]) << 16 | (rest == 2 ? uint8_t(in[i + 1]) << 8 : 0);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Strict standard Base64 with padding.
std::optional<std::string> b64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = in[i + j];
      const char* p = c ? std::strchr(kB64, c) : nullptr;
      if (c == '=' && i + 4 == in.size() && j >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      if (p == nullptr || pad) return std::nullopt;
      v = v << 6 | uint32_t(p - kB64);
    }
    out.push_back(char(v >> 16));
    if (pad < 2) out.push_back(char(v >> 8));
    if (pad < 1) out.push_back(char(v));
  }
  return out;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

void SetSecretDir(std::string dir) {
  std::lock_guard lk(g_mu);
  g_dir = std::move(dir);
}

base::Result<std::string> Protect(std::string_view password) {
  if (password.empty() || password.substr(0, kMarker.size()) == kMarker) {
    return std::string(password);
  }
  auto key = loadOrMakeKey();
  if (!key) return base::Fail(key.error());
  std::string out(kNonceLen + password.size() + kTagLen, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(o, int(kNonceLen)) != 1) return base::Fail("no random bytes for the password");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> c(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = c &&
            EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key->data()), o) == 1 &&
            EVP_EncryptUpdate(c.get(), o + kNonceLen, &len,
                              reinterpret_cast<const unsigned char*>(password.data()),
                              int(password.size())) == 1 &&
            EVP_EncryptFinal_ex(c.get(), o + kNonceLen + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, int(kTagLen),
                                o + kNonceLen + password.size()) == 1;
  if (!ok) return base::Fail("the password could not be protected");
  return std::string(kMarker) + b64Encode(out);
}

base::Result<std::string> Unprotect(std::string_view stored) {
  if (stored.substr(0, kMarker.size()) != kMarker) return std::string(stored);
  auto raw = b64Decode(stored.substr(kMarker.size()));
  if (!raw || raw->size() < kNonceLen + kTagLen) return base::Fail("stored password is damaged");
  auto key = readKey(keyPath());
  if (!key) return base::Fail(key.error());
  size_t n = raw->size() - kNonceLen - kTagLen;
  auto* r = reinterpret_cast<unsigned char*>(raw->data());
  std::string plain(n, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> c(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok =
      c &&
      EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()), r) == 1 &&
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                        r + kNonceLen, int(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen), r + kNonceLen + n) == 1 &&
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) return base::Fail("stored password is damaged");
  return plain;
}

}  // namespace vantorel::integ
