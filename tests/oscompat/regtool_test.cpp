// The registry command tool run as a program over the test's own hives: what it stores, what
// it prints and its exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "oscompat/registry.h"
#include "processspawn.h"
#include "testenv.h"

namespace {

namespace reg = oscompat::registry;

struct outcome {
  // Stays -1 unless the run finished with a normal exit, so a crash cannot pass for either code
  // the tests look for, 0 or 1.
  int code = -1;
  std::string output;
};

outcome run_reg(const std::vector<std::string>& args) {
  testenv::spawn_options options;
  options.output_path = testenv::make_temp_dir("reg") + "/out.txt";
  // Error text lands in the same output, which is how a test can compare the ERROR lines through
  // output.
  options.error_to_output = true;
  const testenv::run_result r = testenv::run(QUELT_REG_PATH, args, options);
  outcome o;
  if (r.finished && WIFEXITED(r.status)) o.code = WEXITSTATUS(r.status);
  o.output = r.output;
  return o;
}

// The space needs no quoting, because arguments are handed over as a vector and not as one command
// line.
const std::string kKey = "HKCU\\Software\\Quelt Test";

}  // namespace

TEST(RegTool, adds_queries_and_deletes_as_the_system_tool_answers) {
  EXPECT_EQ(run_reg({"add", kKey, "/ve", "/t", "REG_SZ", "/d", "Quelt \"x\"", "/f"}).code, 0);
  EXPECT_EQ(run_reg({"add", kKey, "/v", "Count", "/t", "REG_DWORD", "/d", "0x42", "/f"}).code, 0);
  // 4294967296 is 2^32, one more than 32 bits hold, so the query below must print it as
  // 0x100000000.
  EXPECT_EQ(run_reg({"add", kKey, "/v", "Big", "/t", "REG_QWORD", "/d", "4294967296", "/f"}).code, 0);
  EXPECT_EQ(run_reg({"add", kKey, "/v", "Raw", "/t", "REG_BINARY", "/d", "00ff10", "/f"}).code, 0);
  EXPECT_EQ(run_reg({"add", kKey + "\\Sub", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%temp%\\a", "/f"}).code, 0);

  std::string text;
  // Reads through the library in this process what the tool stored from another. The empty name
  // stands for the default value that /ve wrote.
  ASSERT_EQ(reg::get_string(reg::hive::current_user, "Software\\Quelt Test", "", &text), reg::ERROR_SUCCESS);
  EXPECT_EQ(text, "Quelt \"x\"");
  std::uint32_t count = 0;
  // Value names are found without regard to case: this asks for "count", while the tool stored
  // "Count".
  ASSERT_EQ(reg::get_dword(reg::hive::current_user, "Software\\Quelt Test", "count", &count), reg::ERROR_SUCCESS);
  EXPECT_EQ(count, 0x42u);

  // The key is named by its long hive name here and was written through HKCU; both reach the same
  // key. Sub appears only as a path, without its Path value.
  const outcome q = run_reg({"query", "HKEY_CURRENT_USER\\Software\\Quelt Test"});
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(q.output,
            "\nHKEY_CURRENT_USER\\Software\\Quelt Test\n"
            "    (Default)    REG_SZ    Quelt \"x\"\n"
            "    Count    REG_DWORD    0x42\n"
            "    Big    REG_QWORD    0x100000000\n"
            "    Raw    REG_BINARY    00FF10\n"
            "\nHKEY_CURRENT_USER\\Software\\Quelt Test\\Sub\n");
  EXPECT_EQ(run_reg({"query", kKey, "/v", "count"}).code, 0);

  EXPECT_EQ(run_reg({"delete", kKey, "/v", "Count", "/f"}).code, 0);
  EXPECT_EQ(run_reg({"query", kKey, "/v", "Count"}).code, 1);
  EXPECT_EQ(run_reg({"delete", kKey, "/f"}).code, 0);  // the key with everything below it
  const outcome gone = run_reg({"query", kKey});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.output, "ERROR: The system was unable to find the specified registry key or value.\n");
  // Deleting what is already gone is an error, not a silent success.
  EXPECT_EQ(run_reg({"delete", kKey, "/f"}).code, 1);
}

TEST(RegTool, bad_arguments_change_nothing) {
  // Each row breaks one rule. For example, 4294967296 is one above the largest REG_DWORD, "0g" is
  // not a hex byte, and a whole hive such as HKCU may not be deleted.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"add"},
      {"add", "HKXY\\Software\\Quelt Test", "/ve", "/f"},
      {"add", kKey, "/v"},
      {"add", kKey, "/v", "A", "/ve", "/f"},
      {"add", kKey, "/v", "A", "/t", "REG_WORD", "/d", "1", "/f"},
      {"add", kKey, "/v", "A", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
      {"add", kKey, "/v", "A", "/t", "REG_DWORD", "/d", "-1", "/f"},
      {"add", kKey, "/v", "A", "/t", "REG_BINARY", "/d", "0g", "/f"},
      {"query", kKey, "/f"},
      {"delete", "HKCU", "/f"},
      {"copy", kKey, kKey},
  };
  for (const auto& args : refused) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(run_reg(args).code, 1) << line;
  }
  // One check after the loop covers all the rows: had any refused add created the key, it would
  // still be there.
  EXPECT_EQ(reg::open_key(reg::hive::current_user, "Software\\Quelt Test"), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(run_reg({"add", kKey, "/v", "A", "/t", "REG_WORD"}).output,
            "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n");
}
