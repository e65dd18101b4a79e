/*
 * Turns strings into sealed blobs and back, with one key file serving both directions.
 * protect_data and unprotect_data both get the key through load_key, but only protect_data lets it
 * create one. A blob is 4 magic bytes, 12 nonce bytes, the ciphertext, as long as the plain text,
 * and 16 tag bytes. Each direction works in a local string and swaps it into the caller's only
 * after the last cipher step has succeeded.
 */
#include "oscompat/dataprotect.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "oscompat/xdgpaths.h"

namespace oscompat {
namespace {

constexpr char kMagic[4] = {'Q', 'D', 'P', '1'};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The ciphertext starts at offset 4 + 12 = 16, so with the tag an empty text still gives a 32-byte
// blob and a 5-byte text gives 37.
constexpr std::size_t kHeaderSize = sizeof(kMagic) + kNonceSize;

// Key bytes wiped when they go out of scope.
struct Key {
  unsigned char bytes[kKeySize] = {};
  // A plain memset just before the object dies could be optimised away; OPENSSL_cleanse is not.
  ~Key() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A read may return fewer bytes than asked, so it loops; end of file before n bytes counts as
// failure.
bool read_all(int fd, unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, out + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const unsigned char* in, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, in + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// Only `missing` lets load_key make a new key.
enum class KeyRead { ok, missing, unusable };

KeyRead read_key(const std::string& path, Key& key) {
  // With O_NOFOLLOW a symbolic link at this path fails the open with an error other than ENOENT,
  // so it reads as unusable, not missing.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? KeyRead::missing : KeyRead::unusable;
  struct stat st {};
  // The checks use the open descriptor, so they hold for the very file that is read, even if the
  // path is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_size == static_cast<off_t>(kKeySize);
  // The key must stay the user's own; narrow a file whose mode was widened.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0600) == 0;
  if (ok) ok = read_all(fd, key.bytes, kKeySize);
  ::close(fd);
  return ok ? KeyRead::ok : KeyRead::unusable;
}

// Reads the user's key; with `create`, makes it when there is none yet. A key file that
// exists but cannot be used is never replaced: that would orphan every stored secret.
bool load_key(Key& key, bool create) {
  const std::string path = data_protection_key_path();
  KeyRead r = read_key(path, key);
  if (r == KeyRead::ok) return true;
  if (r == KeyRead::unusable || !create) return false;
  if (!ensure_private_dir(app_config_dir())) return false;

  Key fresh;
  if (RAND_bytes(fresh.bytes, kKeySize) != 1) return false;
  // The temporary file sits beside the final one because link() cannot cross file systems.
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> tmp(tmpl.begin(), tmpl.end());
  tmp.push_back('\0');
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  // The bytes are synced before the file gets its final name, so that name does not appear ahead
  // of its contents.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, fresh.bytes, kKeySize) && ::fsync(fd) == 0;
  // close() stands first so that it runs even when an earlier step has failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.data());
    return false;
  }
  // link() publishes the complete file or fails when another process or thread won the race.
  int linked = ::link(tmp.data(), path.c_str());
  // Saved here because unlink() may overwrite errno.
  int link_errno = errno;
  ::unlink(tmp.data());
  if (linked == 0) {
    std::memcpy(key.bytes, fresh.bytes, kKeySize);
    return true;
  }
  // Another caller's key is in place by now; the fresh one is dropped and theirs is used, so both
  // encrypt under the same key.
  if (link_errno == EEXIST) return read_key(path, key) == KeyRead::ok;
  return false;
}

}  // namespace

std::string data_protection_key_path() { return app_config_dir() + "/secrets.key"; }

bool protect_data(const std::string& plain, std::string& blob) {
  Key key;
  if (!load_key(key, true)) return false;
  // The cipher calls take int lengths. The margin of 64 covers the 32 bytes of header and tag, so
  // each blob made here passes the size limit in unprotect_data.
  if (plain.size() > static_cast<std::size_t>(INT32_MAX) - 64) return false;

  std::string out(kHeaderSize + plain.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(&out[0]);
  std::memcpy(o, kMagic, sizeof(kMagic));
  unsigned char* nonce = o + sizeof(kMagic);
  // Each call needs a new nonce: GCM loses its protection when one repeats under the same key.
  if (RAND_bytes(nonce, kNonceSize) != 1) return false;

  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  int len = 0;
  unsigned char* ct = o + kHeaderSize;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  // The cipher is chosen first without a key, since the nonce length has to be set before key and
  // nonce go in. The update with a null output feeds in the magic as additional data: the tag
  // covers it, but it stays readable.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, o, sizeof(kMagic)) != 1) {
    return false;
  }
  int total = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), ct, &len, in, static_cast<int>(plain.size())) != 1) return false;
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), ct + total, &len) != 1) return false;
  total += len;
  if (static_cast<std::size_t>(total) != plain.size()) return false;
  // The tag exists only after the final step; it goes right behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, ct + total) != 1) return false;
  blob.swap(out);
  return true;
}

bool unprotect_data(const std::string& blob, std::string& plain) {
  // This minimum of 32 bytes also keeps the ct_size subtraction below from wrapping around.
  if (blob.size() < kHeaderSize + kTagSize) return false;
  if (std::memcmp(blob.data(), kMagic, sizeof(kMagic)) != 0) return false;
  if (blob.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  Key key;
  // No key is created here, since a new one could not open an existing blob.
  if (!load_key(key, false)) return false;

  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = b + sizeof(kMagic);
  const unsigned char* ct = b + kHeaderSize;
  // A 37-byte blob leaves 37 - 16 - 16 = 5 bytes of ciphertext.
  const std::size_t ct_size = blob.size() - kHeaderSize - kTagSize;
  unsigned char tag[kTagSize];
  std::memcpy(tag, ct + ct_size, kTagSize);

  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  std::string out(ct_size, '\0');
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, b, sizeof(kMagic)) != 1) {
    return false;
  }
  int total = 0;
  if (ct_size > 0) {
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &len, ct,
                          static_cast<int>(ct_size)) != 1) {
      OPENSSL_cleanse(&out[0], out.size());
      return false;
    }
    total = len;
  }
  // The expected tag must be set before the final step, which is where it is compared.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + total, &len) != 1) {
    // Authentication failed: nothing of the unverified text leaves this function.
    if (!out.empty()) OPENSSL_cleanse(&out[0], out.size());
    return false;
  }
  plain.swap(out);
  return true;
}

}  // namespace oscompat
