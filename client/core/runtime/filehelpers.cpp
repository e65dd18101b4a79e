/*
 * Reads, writes, hashes, compresses and encodes whole files and byte strings, and checks the shape
 * of JSON objects. Raw file access goes through rawfile, with failures logged, while the text
 * reader and the compressor use Qt and log nothing. The two file digests share one streaming loop,
 * and the secret helpers put Base64 around the system's data protection. A caller can't tell an
 * empty file from a failed read by the returned text alone.
 */
#include "runtime/filehelpers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fs/pathqueries.h"
#include "fs/rawfile.h"
#include "oscompat/dataprotect.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/translations.h"

namespace {

constexpr std::size_t kMd5Chunk = 524288;  // 512 KiB
constexpr std::size_t kReadChunk = 16384;  // reads past the size the file had when opened
// Larger files are read in several steps of at most 1 GiB.
constexpr std::size_t kMostPerRead = std::size_t(1) << 30;  // the file record takes 32-bit sizes

// rawfile codes
constexpr int kRead = 0, kWrite = 1;
constexpr int kShareAll = 4, kShareNone = 5;
constexpr int kOpenExisting = 0, kCreateAlways = 3;

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string md5_hex(const void* bytes, std::size_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes, count, digest, &len, EVP_md5(), nullptr) != 1) return {};
  return bytes_to_hex(digest, len);
}

namespace {
// Streams the file through one digest context, so memory use doesn't grow with the file. name only
// serves the log line.
std::string file_digest_hex(const std::string& path, const EVP_MD* md, const char* name) {
  // Tested before opening so that a missing file gives the empty text without an error in the log.
  if (!genericfilesystem::exists(path)) return {};
  rawfile file;
  if (!file.open(path, kRead, kShareAll, kOpenExisting)) {
    log_error("[Mis] fina=\"" + path + "\" Impossible d'ouvrir le fichier pour calculer son hash " + name);
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    file.close();
    return {};
  }
  // Left uninitialised: zeroing the whole chunk cost more than hashing a small file.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kMd5Chunk]);
  for (;;) {
    std::uint64_t got = 0;
    if (!file.read(buffer.get(), kMd5Chunk, &got)) {
      // A failed read is also how the end of the file shows itself; only eof() tells it from a
      // real error.
      if (file.eof()) break;
      log_error(get_message("CV2_READINGFORMD5_ERROR", path));
      file.close();
      return {};
    }
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got));
  }
  file.close();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {};
  return bytes_to_hex(digest, len);
}
}  // namespace

std::string md5_file_hex(const std::string& path) { return file_digest_hex(path, EVP_md5(), "md5"); }
std::string sha256_file_hex(const std::string& path) { return file_digest_hex(path, EVP_sha256(), "sha256"); }

// done counts the bytes really read, while out.size() may be ahead of it by the room not yet
// filled. Once the two meet, each further chunk is appended and they stay equal until the end.
std::string read_whole_file(const std::string& path) {
  rawfile file;
  if (!file.open(path, kRead, kShareNone, kOpenExisting)) {
    log_error(get_message("CV2_OPEN_FILE_ERROR", "Mis", path));
    return {};
  }
  // Read into room of the file's size, then on until the end: a file that grew meanwhile is
  // read whole, one that shrank ends early.
  std::string out;
  struct stat st {};
  // Only a regular file reports a usable size; for anything else out starts empty and grows by
  // chunks.
  if (::fstat(file.handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    std::uint64_t got = 0;
    if (done < out.size()) {
      const std::size_t room = std::min(out.size() - done, kMostPerRead);
      if (!file.read(&out[done], room, &got) || got == 0) break;
      done += static_cast<std::size_t>(got);
      continue;
    }
    // The expected size is read: one more read tells the end from a file that grew.
    char more[kReadChunk];
    if (!file.read(more, sizeof more, &got) || got == 0) break;
    out.append(more, static_cast<std::size_t>(got));
    done = out.size();
  }
  // Cuts off the room a shrunken file didn't fill, which would otherwise remain as zero bytes.
  out.resize(done);
  // The loop ends alike at the end of the file and on an error, so the result is kept only when
  // the end was reached.
  if (file.eof()) {
    file.close();
    return out;
  }
  log_error(get_message("CV2_READING_FILE_ERROR", "Mis", path));
  file.close();
  return {};
}

bool write_whole_file(const std::string& path, const std::string& bytes) {
  rawfile file;
  if (!file.open(path, kWrite, kShareNone, kCreateAlways)) {
    log_error(get_message("CV2_OPEN_FILE_ERROR", "Misc", path));
    return false;
  }
  std::uint64_t written = 0;
  // A short write counts as a failure even when the call itself succeeds.
  if (file.write(bytes.data(), bytes.size(), &written) && written == bytes.size()) {
    file.close();
    return true;
  }
  log_error(get_message("CV2_WRITING_FILE_ERROR", path));
  file.close();
  return false;
}

std::string read_text_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = f.readAll();
  return std::string(all.constData(), static_cast<std::size_t>(all.size()));
}

bool compress_file(const QString& path) {
  if (QFileInfo(path).size() > kMaxCompressedSource) return false;
  QFile source(path);
  if (!source.open(QIODevice::ReadOnly)) return false;
  QFile target(path + QStringLiteral(".cvarch"));
  if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  bool written = true;
  // readAll normally takes the whole source in one turn, giving one qCompress block with its
  // length prefix. An empty source is at its end at once, so nothing is written.
  while (written && !source.atEnd()) {
    const QByteArray packed = qCompress(source.readAll());
    written = target.write(packed) == packed.size();
  }
  // QFile buffers its writes, so a full disk may show only at the flush. The flush stands first so
  // that it runs whatever written holds.
  written = target.flush() && written;
  target.close();
  source.close();
  if (!written) {
    // A copy that was not written whole is no copy; don't leave it to be sent.
    target.remove();
    return false;
  }
  return true;
}

bool compress_folder_files(const QString& folder) {
  const QDir dir(folder);
  // The list is complete before the first copy is made, so the ".cvarch" files created by this
  // walk are not compressed in turn.
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDir::Unsorted);
  for (const QFileInfo& entry : entries) {
    if (!compress_file(entry.absoluteFilePath())) return false;
  }
  return true;
}

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: the position of a character in it, or -1 for one outside it, "="
// included.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(const void* bytes, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::string out;
  // The exact output size: 4 bytes make 2 groups, so 8 characters.
  out.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46 and so "TWFu".
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A remainder is filled up with zero bits and padded to four characters: "M" gives "TQ==" and
  // "Ma" gives "TWE=".
  if (count - i == 1) {
    const unsigned v = in[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (count - i == 2) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_decode(const std::string& text) {
  std::string out;
  // The extra 2 cover an unpadded last group, which holds at most two whole bytes.
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    const int v = base64_value(c);
    if (v < 0) break;  // "=" and every character outside the alphabet end the text
    // Old bits run off the top of acc harmlessly, as only the lowest `bits` bits are still wanted.
    // For "TWE=", T and W make 12 bits, which give "M" and leave 4; E makes 10, which give "a" and
    // leave 2, dropped at the "=".
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

bool dpapi_protect_base64(const std::string& plain, std::string& out) {
  std::string blob;
  if (!oscompat::protect_data(plain, blob)) return false;
  out = base64_encode(blob);
  return true;
}

bool dpapi_unprotect_base64(const std::string& text, std::string& out) {
  // Decrypts into a local first, so that a failure can't disturb the caller's out.
  std::string plain;
  if (!oscompat::unprotect_data(base64_decode(text), plain)) return false;
  out.swap(plain);
  return true;
}

// The members are looked up on the top-level value, so valid JSON that is an array or a plain
// number gives false.
bool parse_json_checked(const std::string& json, const char* const names[], const int codes[],
                        std::size_t count) {
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  if (doc.HasParseError()) return false;
  return json_members_have_types(doc, names, codes, count);
}

bool json_members_have_types(const rapidjson::Value& value, const char* const names[],
                             const int codes[], std::size_t count) {
  // Member look-ups are only defined on objects: any other value has none of the members.
  if (!value.IsObject()) return false;
  // Stops at the first missing or mismatched member; members not named are ignored, and a count of
  // 0 accepts any object.
  for (std::size_t i = 0; i < count; ++i) {
    const auto it = value.FindMember(names[i]);
    if (it == value.MemberEnd()) return false;
    const rapidjson::Value& v = it->value;
    bool ok = true;
    // The integer tests go by value range: 5 passes as int32, uint32 and uint64, -1 only as int32,
    // and 3000000000 as uint32 and uint64 but not int32.
    switch (codes[i]) {
      case json_string: ok = v.IsString(); break;
      case json_string_or_null: ok = v.IsString() || v.IsNull(); break;
      case json_bool: ok = v.IsBool(); break;
      case json_int32: ok = v.IsInt(); break;
      case json_int32_or_null: ok = v.IsInt() || v.IsNull(); break;
      case json_uint32: ok = v.IsUint(); break;
      case json_uint32_or_null: ok = v.IsUint() || v.IsNull(); break;
      case json_uint64: ok = v.IsUint64(); break;
      case json_uint64_or_null: ok = v.IsUint64() || v.IsNull(); break;
      case json_array: ok = v.IsArray(); break;
      case json_object: ok = v.IsObject(); break;
      // json_any and unknown codes end here with ok still true.
      default: break;
    }
    if (!ok) return false;
  }
  return true;
}

void append_suffix(std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  if (text.size() >= suffix.size() &&
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return;
  }
  text += suffix;
}
