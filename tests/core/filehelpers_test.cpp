/*
 * Exercises the runtime helpers for Base64, sealed secrets, JSON member checks, path suffixes,
 * compression, MD5 and whole-file access. Results are held against known vectors, zlib, Qt or
 * testenv's own file access, so a helper is rarely judged by its counterpart alone. Tests that
 * touch the disk work in a folder from testenv::make_temp_dir. Where log lines matter, a
 * LogCapture is created before the calls and its text is taken after them. Sharing conflicts are
 * made by holding a file open through a rawfile.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "fs/rawfile.h"
#include "oscompat/dataprotect.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"
#include "logcapture.h"
#include "testenv.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Reads a ".cvarch" file with zlib alone: 4-byte big-endian length, then an RFC 1950 stream.
bool unpack_cvarch(const std::string& packed, std::string& out) {
  // Fewer than four bytes cannot hold the length. The zero-byte copy of an empty source is refused
  // here too, so its test looks at the file size instead.
  if (packed.size() < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(packed.data());
  // Each byte is widened before the shift, so a first byte of 0x80 or more does not run into the
  // sign bit of int. The header 00 00 00 17 gives 23, the length of "hello hello hello hello".
  uLongf len = (uLongf(p[0]) << 24) | (uLongf(p[1]) << 16) | (uLongf(p[2]) << 8) | uLongf(p[3]);
  std::string buf(len, '\0');
  // In and out value: uncompress takes it as the room in buf and leaves the number of bytes
  // written. A stream longer than its header says does not fit and fails.
  uLongf got = len;
  if (uncompress(reinterpret_cast<Bytef*>(&buf[0]), &got, p + 4, packed.size() - 4) != Z_OK) {
    return false;
  }
  // A stream shorter than its header still gives Z_OK, so the final comparison catches it. By then
  // out has already been replaced, even though the result is false.
  buf.resize(got);
  out.swap(buf);
  return got == len;
}

}  // namespace

TEST(Base64, EncodesWithPaddingAsTheRfcDoes) {
  // Lengths 0 to 6 cover each remainder modulo 3: none, one byte with two '=', two bytes with one
  // '='.
  const std::vector<std::pair<std::string, std::string>> rfc = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : rfc) {
    EXPECT_EQ(base64_encode(c.first), c.second);
    EXPECT_EQ(base64_decode(c.second), c.first);
  }
  const std::string all_bytes = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  const std::string enc = base64_encode(all_bytes);
  // The 256 bytes give 86 groups of four, 344 characters, long enough for an encoder that wraps
  // lines to show a newline.
  EXPECT_EQ(enc.find('\n'), std::string::npos);
  EXPECT_NE(enc.find('+'), std::string::npos);
  EXPECT_NE(enc.find('/'), std::string::npos);
  EXPECT_EQ(base64_decode(enc), all_bytes);
}

// Foreign input is no error for base64_decode: what came before it is the result. A character
// carries 6 bits, so two hold one whole byte, three hold two, and a lone one holds none.
TEST(Base64, DecodingStopsAtTheFirstForeignCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg", "foob"},      // partial group of two characters: one byte
      {"Zm9vYmE", "fooba"},    // three characters: two bytes
      {"Zm9vY", "foo"},        // one character: none
      {"Zm9v*YmFy", "foo"},    // stops at '*'
      {"Zm9v YmFy", "foo"},    // a blank is outside the alphabet too
      {"Zg==Zm9v", "f"},       // stops at the first '='
      {"!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.first), c.second) << c.first;
}

TEST(ProtectedSecrets, RoundTripWithoutTraceInTheStoredText) {
  const std::string secret = "eyJhbGciOi.refresh-token.p@ss\"word";
  std::string stored;
  ASSERT_TRUE(dpapi_protect_base64(secret, stored));
  // The stored text is Base64 of a sealed blob: neither the secret nor its plain Base64 form.
  EXPECT_EQ(stored.find(secret), std::string::npos);
  EXPECT_EQ(stored.find(base64_encode(secret)), std::string::npos);
  EXPECT_EQ(base64_decode(stored).find(secret), std::string::npos);
  EXPECT_EQ(base64_decode(stored).find("refresh-token"), std::string::npos);
  // The settings line below stores the text as key=value, so a line break in it would split the
  // entry. The cast matters because isalnum is undefined for negative char values.
  for (char c : stored) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=');

  // Written to a file, the secret stays out of it; read back, it opens again.
  const std::string file = testenv::make_temp_dir() + "/settings.txt";
  ASSERT_TRUE(testenv::write_file(file, "access_token=" + stored + "\n"));
  EXPECT_EQ(testenv::read_file(file).find(secret), std::string::npos);
  EXPECT_EQ(testenv::read_file(oscompat::data_protection_key_path()).find(secret), std::string::npos);

  std::string back;
  ASSERT_TRUE(dpapi_unprotect_base64(stored, back));
  EXPECT_EQ(back, secret);
}

TEST(ProtectedSecrets, FailuresLeaveTheOutputUntouched) {
  std::string stored;
  ASSERT_TRUE(dpapi_protect_base64("secret", stored));
  std::string out = "untouched";
  EXPECT_FALSE(dpapi_unprotect_base64("", out));
  EXPECT_FALSE(dpapi_unprotect_base64(base64_encode(std::string("secret")), out));
  std::string tampered = stored;
  // The middle character is exchanged for another of the alphabet, so decoding runs through and
  // the refusal has to come from opening the blob. Testing for 'A' guarantees a real change.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(dpapi_unprotect_base64(tampered, out));
  EXPECT_EQ(out, "untouched");
}

TEST(JsonChecks, MembersAndTypesPerCode) {
  // Names and codes are parallel arrays, and the last argument of parse_json_checked is the number
  // of entries to look at.
  const char* id_name[] = {"id", "name"};
  const int ok_codes[] = {json_int32, json_string_or_null};
  const int bad_codes[] = {json_int32, json_string};
  const char* missing[] = {"id", "other"};
  EXPECT_TRUE(parse_json_checked(R"({"id": 5, "name": null})", id_name, ok_codes, 2));
  EXPECT_FALSE(parse_json_checked(R"({"id": 5, "name": null})", id_name, bad_codes, 2));
  EXPECT_FALSE(parse_json_checked(R"({"id": 5, "name": null})", missing, ok_codes, 2));
  EXPECT_FALSE(parse_json_checked(R"({"id": 5, "name": )", id_name, ok_codes, 2));
  // A valid text that is not an object has none of the members.
  EXPECT_FALSE(parse_json_checked("[1, 2]", id_name, ok_codes, 2));
  EXPECT_FALSE(parse_json_checked("5", id_name, ok_codes, 2));
  EXPECT_TRUE(parse_json_checked("{}", id_name, ok_codes, 0));

  struct Case {
    const char* value;
    int code;
    bool expected;
  };
  // Several rows sit on the range limits: 4294967295 is the largest json_uint32 and 4294967296 is
  // one too many. The last two rows pass the bare numbers 42 and -1 as codes and expect a null and
  // an array to get through.
  const Case cases[] = {
      {"\"t\"", json_string, true},         {"null", json_string, false},
      {"null", json_string_or_null, true},  {"1", json_string_or_null, false},
      {"true", json_bool, true},            {"0", json_bool, false},
      {"-2147483648", json_int32, true},    {"2147483648", json_int32, false},
      {"1.5", json_int32, false},           {"null", json_int32_or_null, true},
      {"4294967295", json_uint32, true},    {"4294967296", json_uint32, false},
      {"-1", json_uint32, false},           {"null", json_uint32_or_null, true},
      {"18446744073709551615", json_uint64, true}, {"-1", json_uint64, false},
      {"null", json_uint64_or_null, true},  {"\"1\"", json_uint64_or_null, false},
      {"[]", json_array, true},             {"{}", json_array, false},
      {"{}", json_object, true},            {"[]", json_object, false},
      {"null", 42, true},                   {"[1]", -1, true},
  };
  const char* v_name[] = {"v"};
  for (const auto& c : cases) {
    const std::string json = std::string("{\"v\": ") + c.value + "}";
    const int code[] = {c.code};
    EXPECT_EQ(parse_json_checked(json, v_name, code, 1), c.expected) << json << " code " << c.code;
  }
}

// The second call on the same string shows that a suffix already at the end is not added again. An
// empty string receives it as well.
TEST(AppendSuffix, AddsTheSeparatorOnce) {
  std::string a = "C:\\a";
  append_suffix(a, "\\");
  EXPECT_EQ(a, "C:\\a\\");
  append_suffix(a, "\\");
  EXPECT_EQ(a, "C:\\a\\");
  std::string b = "/home/u";
  append_suffix(b, "/");
  EXPECT_EQ(b, "/home/u/");
  std::string e;
  append_suffix(e, "/");
  EXPECT_EQ(e, "/");
}

TEST(ReadTextFile, ReadsFilesByteForByte) {
  const std::string dir = testenv::make_temp_dir();
  // The explicit length keeps the zero byte, at which a plain C string would end. The CR LF pair
  // would reveal line-end translation, and 0xff, which is not valid UTF-8, a detour through
  // decoded text.
  const std::string bytes = std::string("a\0b\r\nc\xff", 7);
  ASSERT_TRUE(testenv::write_file(dir + "/f.bin", bytes));
  EXPECT_EQ(read_text_file(q(dir + "/f.bin")), bytes);
  EXPECT_EQ(read_text_file(q(dir + "/missing")), "");
}

TEST(CompressFile, CopiesDecompressToTheOriginal) {
  const std::string dir = testenv::make_temp_dir();
  std::string big;
  // The product reaches 199999 * 7919 = 1583792081, which still fits a 32-bit int. The values run
  // 0, 138, 25 and so on, and repeat after 251 bytes.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 251);
  const std::vector<std::string> sources = {"x", "hello hello hello hello", big};
  int n = 0;
  for (const auto& src : sources) {
    const std::string path = dir + "/s" + std::to_string(n++) + ".log";
    ASSERT_TRUE(testenv::write_file(path, src));
    ASSERT_TRUE(compress_file(q(path)));
    const std::string packed = testenv::read_file(path + ".cvarch");
    std::string back;
    ASSERT_TRUE(unpack_cvarch(packed, back));
    EXPECT_EQ(back, src);
    // Qt reads the same layout back.
    const QByteArray viaQt = qUncompress(QByteArray(packed.data(), int(packed.size())));
    EXPECT_EQ(std::string(viaQt.constData(), std::size_t(viaQt.size())), src);
    EXPECT_EQ(testenv::read_file(path), src);  // the source stays in place
  }
}

TEST(CompressFile, EmptySourceGivesEmptyCopy) {
  const std::string dir = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(dir + "/empty", ""));
  ASSERT_TRUE(compress_file(q(dir + "/empty")));
  // Existence is checked first, because a size of 0 alone would not prove that a copy was made.
  ASSERT_TRUE(QFile::exists(q(dir + "/empty.cvarch")));
  EXPECT_EQ(QFile(q(dir + "/empty.cvarch")).size(), 0);
}

TEST(CompressFile, RefusesSourcesAboveTheLimitAndMissingOnes) {
  const std::string dir = testenv::make_temp_dir();
  const std::string path = dir + "/huge";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kMaxCompressedSource + 1), 0);  // sparse: no disk used
  ::close(fd);
  // The source is one byte over the limit. A refusal must also leave no .cvarch file behind.
  EXPECT_FALSE(compress_file(q(path)));
  EXPECT_FALSE(QFile::exists(q(path + ".cvarch")));
  EXPECT_FALSE(compress_file(q(dir + "/missing")));
  EXPECT_FALSE(QFile::exists(q(dir + "/missing.cvarch")));
}

TEST(CompressFolderFiles, StopsAtASubFolder) {
  const std::string dir = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(dir + "/a.txt", "aaaa"));
  ASSERT_TRUE(testenv::write_file(dir + "/b.txt", "bbbb"));
  EXPECT_TRUE(compress_folder_files(q(dir)));
  EXPECT_TRUE(QFile::exists(q(dir + "/a.txt.cvarch")));
  EXPECT_TRUE(QFile::exists(q(dir + "/b.txt.cvarch")));

  const std::string mixed = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(mixed + "/a.txt", "aaaa"));
  ASSERT_TRUE(QDir().mkdir(q(mixed + "/sub")));
  // The walk follows the folder's own listing order.
  const QStringList order = QDir(q(mixed)).entryList(
      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
  EXPECT_FALSE(compress_folder_files(q(mixed)));
  // Which of the two comes first depends on the file system. Listed as a.txt, sub, the file is
  // compressed before the walk stops; listed as sub, a.txt, nothing is. The order was read before
  // the call, since a new .cvarch file could change it.
  const bool file_first = order.indexOf("a.txt") < order.indexOf("sub");
  EXPECT_EQ(QFile::exists(q(mixed + "/a.txt.cvarch")), file_first);
  EXPECT_FALSE(QFile::exists(q(mixed + "/sub.cvarch")));
}

// --- checksums and whole files ----------------------------------------------------------------


TEST(Md5, DigestsAsTheRfcGivesThem) {
  const std::vector<std::pair<std::string, std::string>> rfc = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& c : rfc) EXPECT_EQ(md5_hex(c.first.data(), c.first.size()), c.second);
}

TEST(Md5, FileDigestStreamsTheWholeFile) {
  const std::string dir = testenv::make_temp_dir();
  std::string big;
  // The size is three times 524288 plus 17 bytes. As 524288 % 253 is 72, the second stretch starts
  // with 72 and not 0, so a block read twice or left out would change the digest.
  for (int i = 0; i < 3 * 524288 + 17; ++i) big += static_cast<char>(i % 253);
  const std::vector<std::string> contents = {"", "abc", big};
  int n = 0;
  for (const auto& c : contents) {
    const std::string path = dir + "/f" + std::to_string(n++);
    ASSERT_TRUE(testenv::write_file(path, c));
    EXPECT_EQ(md5_file_hex(path), md5_hex(c.data(), c.size()));
  }
}

TEST(Md5, MissingFileIsSilentLockedFileIsLogged) {
  LogCapture log;
  const std::string dir = testenv::make_temp_dir();
  EXPECT_EQ(md5_file_hex(dir + "/missing"), "");
  const std::string locked = dir + "/locked";
  ASSERT_TRUE(testenv::write_file(locked, "data"));
  rawfile holder;
  ASSERT_TRUE(holder.open(locked, 2, 5, 0));  // read-write, sharing nothing
  // The holder's share mode refuses this open, although both are made by one process. The result
  // is the same as for a missing file, and the log tells the two apart.
  EXPECT_EQ(md5_file_hex(locked), "");
  holder.close();
  const std::string text = log.text();
  EXPECT_EQ(text.find("missing"), std::string::npos);
  EXPECT_NE(text.find("[Mis] fina=\"" + locked + "\" Impossible d'ouvrir le fichier pour calculer son hash md5"),
            std::string::npos);
  EXPECT_EQ(md5_file_hex(locked), md5_hex("data", 4));
}

TEST(WholeFiles, WriteThenReadBackByteForByte) {
  const std::string dir = testenv::make_temp_dir();
  const std::string path = dir + "/w.bin";
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 31);
  ASSERT_TRUE(write_whole_file(path, bytes));
  // testenv reads the file before read_whole_file does, so an error common to the writer and its
  // matching reader could not cancel out.
  EXPECT_EQ(testenv::read_file(path), bytes);
  EXPECT_EQ(read_whole_file(path), bytes);
  // An existing file is replaced, not appended to.
  ASSERT_TRUE(write_whole_file(path, "short"));
  EXPECT_EQ(read_whole_file(path), "short");
  ASSERT_TRUE(write_whole_file(path, ""));
  EXPECT_EQ(read_whole_file(path), "");
  EXPECT_EQ(testenv::read_file(path), "");
}

TEST(WholeFiles, FailuresGiveEmptyResultsAndLogLines) {
  LogCapture log;
  const std::string dir = testenv::make_temp_dir();
  EXPECT_EQ(read_whole_file(dir + "/missing"), "");
  EXPECT_FALSE(write_whole_file(dir + "/no/such/folder/f", "x"));
  const std::string held = dir + "/held";
  ASSERT_TRUE(testenv::write_file(held, "keep"));
  rawfile holder;
  ASSERT_TRUE(holder.open(held, 0, 0, 0));  // read, sharing read only
  EXPECT_EQ(read_whole_file(held), "");     // no sharing wanted: refused while held
  // The refused write must not cut the file first, which the check for "keep" shows once the
  // holder is closed.
  EXPECT_FALSE(write_whole_file(held, "lost"));
  holder.close();
  EXPECT_EQ(testenv::read_file(held), "keep");
  const std::string text = log.text();
  // The tag separates the directions: [Mis] stands in the reader's line, [Misc] in the writer's.
  EXPECT_NE(text.find("[Mis] fina=\"" + dir + "/missing\" Impossible d'ouvrir le fichier local."),
            std::string::npos);
  EXPECT_NE(text.find("[Misc] fina=\"" + dir + "/no/such/folder/f\" Impossible d'ouvrir le fichier local."),
            std::string::npos);
  EXPECT_NE(text.find("[Misc] fina=\"" + held + "\""), std::string::npos);
}

TEST(WholeFiles, FilesThatGiveNoSizeAreReadToTheirEnd) {
  // Kernel files report a size of 0 and hold more than one read's worth.
  const std::string maps = read_whole_file("/proc/self/smaps");
  EXPECT_GT(maps.size(), 16384u);
  // Calling back() on an empty string is undefined, so the test stops here when nothing was read.
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.back(), '\n');
  EXPECT_NE(read_whole_file("/proc/self/status").find("Name:"), std::string::npos);
}
