/*
 * Checks that texts can be encrypted for storage and opened again with a key kept in a private
 * file in the config folder. protect_data makes the key on first use, while unprotect_data only
 * reads it. Several tests delete or spoil that one key file, so a blob made before such a step
 * can't be opened after it. A failed call has to leave its output string alone, which the
 * "untouched" values verify.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "oscompat/dataprotect.h"
#include "oscompat/xdgpaths.h"
#include "testenv.h"

namespace {

std::string protect(const std::string& plain) {
  std::string blob;
  EXPECT_TRUE(oscompat::protect_data(plain, blob));
  return blob;
}

}  // namespace

TEST(DataProtect, RoundTripsTextsOfEveryShape) {
  const std::vector<std::string> cases = {"", "p", "refresh-token-0123456789",
                                          std::string("nul\0inside", 10), std::string(100000, 'x')};
  for (const auto& plain : cases) {
    std::string blob = protect(plain);
    // The preset value matters for the empty text: back has to be cleared, not merely left as it
    // was.
    std::string back = "untouched";
    ASSERT_TRUE(oscompat::unprotect_data(blob, back)) << plain.size();
    EXPECT_EQ(back, plain);
  }
}

TEST(DataProtect, BlobHoldsNoTraceOfThePlainText) {
  const std::string secret = "s3cr3t-p4ssw0rd-that-must-stay-hidden";
  std::string blob = protect(secret);
  EXPECT_EQ(blob.find(secret), std::string::npos);
  EXPECT_EQ(blob.find("s3cr3t"), std::string::npos);
  // A fresh nonce each time: protecting twice never gives the same blob.
  EXPECT_NE(protect(secret), blob);
}

TEST(DataProtect, KeyFileIsPrivateAndOutsideTheData) {
  protect("x");
  struct stat st {};
  const std::string path = oscompat::data_protection_key_path();
  EXPECT_EQ(path, oscompat::app_config_dir() + "/secrets.key");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST(DataProtect, AlteredOrForeignBlobsAreRefused) {
  std::string blob = protect("secret");
  std::string out = "untouched";
  // Flips the lowest bit of one byte at a time over the whole blob, so a byte that isn't covered
  // by the integrity check would show up by its index.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string bad = blob;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(oscompat::unprotect_data(bad, out)) << "byte " << i;
  }
  EXPECT_FALSE(oscompat::unprotect_data(blob.substr(0, blob.size() - 1), out));
  EXPECT_FALSE(oscompat::unprotect_data("", out));
  EXPECT_FALSE(oscompat::unprotect_data("secret", out));
  EXPECT_EQ(out, "untouched");
}

TEST(DataProtect, ConcurrentFirstUsesAgreeOnOneKey) {
  // Remove the key so that every thread races to create it.
  ::unlink(oscompat::data_protection_key_path().c_str());
  // Sized before the threads start, so each one writes only its own element and the vector never
  // moves.
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&blobs, i] { oscompat::protect_data("t" + std::to_string(i), blobs[i]); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    std::string back;
    // A thread that used a key of its own, later replaced by another thread's, would leave a blob
    // that the surviving key can't open. A failed protect shows here too, as its blob stays empty.
    ASSERT_TRUE(oscompat::unprotect_data(blobs[i], back));
    EXPECT_EQ(back, "t" + std::to_string(i));
  }
}

TEST(DataProtect, AnotherKeyCannotOpenTheBlob) {
  std::string blob = protect("secret");
  ::unlink(oscompat::data_protection_key_path().c_str());
  std::string out = "untouched";
  // Without a key nothing is created by unprotecting, and nothing opens.
  EXPECT_FALSE(oscompat::unprotect_data(blob, out));
  struct stat st {};
  EXPECT_NE(::stat(oscompat::data_protection_key_path().c_str(), &st), 0);
  protect("other");  // makes a new key
  // A key file exists again, but it isn't the one the blob was made with.
  EXPECT_FALSE(oscompat::unprotect_data(blob, out));
  EXPECT_EQ(out, "untouched");
}

TEST(DataProtect, UnusableKeyFileIsNeverReplaced) {
  const std::string path = oscompat::data_protection_key_path();
  ::unlink(path.c_str());
  // The test may run before anything made the config folder.
  ASSERT_TRUE(oscompat::ensure_private_dir(path.substr(0, path.rfind('/'))));
  // Five bytes where a key has 32. Writing a new key over a damaged file would make earlier blobs
  // unreadable for good, so protecting fails and the file stays as it is.
  ASSERT_TRUE(testenv::write_file(path, "short"));
  std::string blob = "untouched";
  EXPECT_FALSE(oscompat::protect_data("x", blob));
  EXPECT_EQ(blob, "untouched");
  EXPECT_EQ(testenv::read_file(path), "short");
  ::unlink(path.c_str());
}
