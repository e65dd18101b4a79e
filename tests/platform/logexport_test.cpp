// Export of a folder of diagnostic files to the platform, with real local folders and the test
// double's file and folder routes.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "routehelpers.h"
#include "treefixture.h"

using fakeplatform::response;

namespace {

// Gives each test its own temporary report folder as the export source. The helpers read the
// outcome from the server's model and its recorded requests rather than from the client, so a
// wrong return value cannot hide a wrong result.
class log_export : public tree_fixture {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the base has to be set up explicitly, and
    // first.
    tree_fixture::SetUp();
    report = testenv::make_temp_dir("report");
  }

  // Creates missing parent folders, so "Config/deep/config.db" works in one call. The returned
  // path is the one the tests expect to find in log lines.
  std::string local(const std::string& relative, const std::string& content) {
    const std::string path = report + "/" + relative;
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    EXPECT_TRUE(testenv::write_file(path, content));
    return path;
  }

  bool run(const std::string& folder_name = "report-1") {
    // The second argument is true because report is a folder; a single file is exported with
    // false.
    return client->export_logs(report, true, my_root, "plat", "marie", folder_name);
  }

  // The live sub-folder of that name, or none.
  std::optional<fakeplatform::folder> child(std::int64_t parent, const std::string& name) {
    for (const auto& f : model().subfolders(parent))
      if (f.name == name) return f;
    return std::nullopt;
  }
  // The folder at root/plat/marie/quelt-drive/<name>, or 0.
  std::int64_t export_folder(const std::string& name = "report-1") {
    // Goes down one level at a time from my_root. If "marie" is missing under "plat", the walk
    // stops there and gives 0, which is why callers test for 0 before using the id.
    std::int64_t at = my_root;
    for (const std::string& level : {std::string("plat"), std::string("marie"), std::string("quelt-drive"), name}) {
      auto f = child(at, level);
      if (!f) return 0;
      at = f->id;
    }
    return at;
  }
  std::map<std::string, std::string> exported(std::int64_t folder) {
    std::map<std::string, std::string> out;
    // Keyed by name, so two remote files of the same name would collapse into one entry; use
    // files_in to count files.
    for (const auto& f : model().files_in(folder)) out[f.name] = f.content();
    return out;
  }
  // The trailing slash leaves out the announcements, which go to "/api/file" itself. Deletions use
  // the same prefix and are taken off; being a subset, they can never make the subtraction wrap.
  std::size_t uploads() { return requests_to("/api/file/").size() - deletions(); }
  std::size_t deletions() {
    std::size_t n = 0;
    for (const auto& r : requests_to("/api/file/"))
      if (r.method == "DELETE") ++n;
    return n;
  }
  static std::string export_line(const std::string& text) { return "[LOG] erreur export : " + text; }

  std::string report;
};

}  // namespace

// Three files at depths zero, one and two must land side by side in the target folder, and the
// empty local folder must leave no trace there.
TEST_F(log_export, files_of_every_sub_folder_go_into_one_remote_folder) {
  local("log.txt", "log line\n");
  local("Dumps/crash.txt", std::string(70000, 'd'));
  local("Config/deep/config.db", "db bytes");
  boost::filesystem::create_directories(report + "/empty");

  ASSERT_TRUE(run());
  const std::int64_t target = export_folder();
  ASSERT_NE(target, 0);
  EXPECT_EQ(exported(target), (std::map<std::string, std::string>{{"log.txt", "log line\n"},
                                                                   {"crash.txt", std::string(70000, 'd')},
                                                                   {"config.db", "db bytes"}}));
  EXPECT_TRUE(model().subfolders(target).empty());  // the local structure is not rebuilt
  EXPECT_EQ(uploads(), 3u);
}

TEST_F(log_export, levels_are_reused_and_known_contents_are_not_sent_again) {
  local("log.txt", "same content");
  ASSERT_TRUE(run());
  const std::int64_t first = export_folder();
  // From here on the journal covers the second run only, so the counts below are not mixed with
  // the first.
  server->clear_journal();

  local("new.txt", "fresh");
  ASSERT_TRUE(run());
  EXPECT_EQ(export_folder(), first);  // every level was found, none made twice
  EXPECT_EQ(model().subfolders(my_root).size(), 1u);
  // One request for each of plat, marie, quelt-drive and report-1. Existing levels are asked for
  // again, and the answer gives the id to go on with.
  EXPECT_EQ(requests_to("/api/folder").size(), 4u);
  // Both files are announced with their MD5; only the new content is sent.
  EXPECT_EQ(requests_to("/api/file").size(), 3u);
  // Fatal, because back() on the next line needs at least one recorded request.
  ASSERT_EQ(uploads(), 1u);
  EXPECT_EQ(requests_to("/api/file/").back().method, "PUT");
  // The file of the first export is answered, not made twice.
  EXPECT_EQ(model().files_in(first).size(), 2u);
  for (const auto& f : model().files_in(first)) EXPECT_EQ(f.content(), f.name == "new.txt" ? "fresh" : "same content");
}

// The two extremes: a path to one file, and a tree with folders but no files. The latter counts as
// success and still creates the remote folder.
TEST_F(log_export, one_file_and_an_empty_tree) {
  const std::string one = local("only.log", "just me");
  ASSERT_TRUE(client->export_logs(one, false, my_root, "plat", "marie", "single"));
  EXPECT_EQ(exported(export_folder("single")), (std::map<std::string, std::string>{{"only.log", "just me"}}));

  const std::string empty = testenv::make_temp_dir("empty-report");
  boost::filesystem::create_directories(empty + "/a/b");
  ASSERT_TRUE(client->export_logs(empty, true, my_root, "plat", "marie", "nothing"));
  const std::int64_t made = export_folder("nothing");
  ASSERT_NE(made, 0);
  EXPECT_TRUE(model().files_in(made).empty());
}

TEST_F(log_export, arguments_are_checked_before_any_request) {
  logtap log;
  // One call per row, each with its expected log line. The last row has every argument wrong and
  // expects the message about the path, so that check comes first.
  struct row {
    std::string path;
    std::int64_t root;
    std::string platform, user, folder, line;
  } rows[] = {
      {"", my_root, "p", "u", "f", "le dossier de rapport n'est pas defini"},
      {report, 0, "p", "u", "f", "ID dossier invalide"},
      {report, -2, "p", "u", "f", "ID dossier invalide"},
      {report, my_root, "", "u", "f", "la plateforme n'est pas defini"},
      {report, my_root, "p", "", "f", "le nom d'utilisateur n'est pas defini"},
      {report, my_root, "p", "u", "", "le nom du dossier n'est pas defini"},
      {"", 0, "", "", "", "le dossier de rapport n'est pas defini"},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(client->export_logs(r.path, true, r.root, r.platform, r.user, r.folder)) << r.line;
    EXPECT_TRUE(log.has(logtap::info, export_line(r.line))) << r.line << log.dump();
  }
  // The -2 row logs two lines: this one and the general one about an invalid id. The row with 0
  // expects only the general one.
  EXPECT_TRUE(log.has(logtap::info, export_line("le dossier id=-2 est un dossier virtuel"))) << log.dump();
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(log_export, a_level_that_cannot_be_had_ends_the_export) {
  logtap log;
  local("log.txt", "x");
  fakeplatform::fault refused;
  refused.method = "POST";
  refused.path = "/api/folder";
  // Lets the first POST through and refuses the second: plat is made, marie is not. That is why
  // the message names 'plat/marie', the path as far as it was tried.
  refused.skip = 1;
  refused.status = 403;
  server->add_fault(refused);
  EXPECT_FALSE(run());
  EXPECT_TRUE(log.has(logtap::info,
                      export_line("impossible de recupere ou cree le dossier distant 'plat/marie', cause=2")))
      << log.dump();
  // Without a target folder not even an announcement may be sent.
  EXPECT_EQ(requests_to("/api/file").size(), 0u);
  // The fault must go before the next part, or its 403 could be taken for the letter-case
  // conflict.
  server->clear_faults();

  // A level that exists under another letter case has no id to go on with.
  model().add_folder(my_root, "OTHER", me);
  EXPECT_FALSE(client->export_logs(report, true, my_root, "Other", "marie", "report-1"));
  EXPECT_TRUE(log.has(logtap::info, export_line("impossible de recupere ou cree le dossier distant 'Other', cause=3")))
      << log.dump();
  // The failed attempt must not leave a second folder beside OTHER.
  EXPECT_FALSE(child(my_root, "Other"));
}

// The upload itself succeeds with 200, so only the comparison of the MD5 sums can reveal the
// damage.
TEST_F(log_export, a_file_that_did_not_arrive_intact_is_deleted) {
  logtap log;
  local("a-first.txt", "first");
  local("b-second.txt", "second");
  // The platform stores what it received with its first byte changed.
  server->add_route("PUT", "/api/file/{id}/upload", [](const fakeplatform::recorded_request& req,
                                                       fakeplatform::platform_model& m) {
    const auto id = fakeplatform::route_id(req);
    std::string stored = req.body;
    // "second" becomes "Second": the size stays 6 bytes and only the hash differs, so a size check
    // would not notice. Other contents are stored unchanged.
    if (stored == "second") stored[0] = 'S';
    m.add_version(*id, stored);
    const auto f = *m.find_file(*id);
    // The hash is computed from the stored bytes, not the received ones, so the answer honestly
    // reports the altered content.
    return response::json(200, "{\"id\":" + std::to_string(f.id) + ",\"name\":\"" + f.name +
                                   "\",\"size\":" + std::to_string(stored.size()) + ",\"hash\":\"" +
                                   fakeplatform::md5_hex(stored) + "\"}");
  });
  std::vector<std::string> order;
  // Boost does not specify the order of a directory listing, so the test finds it out instead of
  // assuming it. This relies on the export visiting the files in the same order.
  for (auto it = boost::filesystem::directory_iterator(report); it != boost::filesystem::directory_iterator(); ++it)
    order.push_back(it->path().filename().string());
  const bool second_last = order.back() == "b-second.txt";

  EXPECT_FALSE(run());
  const std::string failed = report + "/b-second.txt";
  EXPECT_TRUE(log.has(logtap::info, export_line("md5 local et distant diff?rents pour '" + failed + "'")))
      << log.dump();
  const auto left = exported(export_folder());
  EXPECT_EQ(left.count("b-second.txt"), 0u);  // deleted again
  // If b-second.txt came first, a-first.txt may never have been sent, so nothing is claimed about
  // it then.
  if (second_last) {
    EXPECT_EQ(left.count("a-first.txt"), 1u);  // what was sent before stays
  }
  EXPECT_EQ(deletions(), 1u);
  const auto deletion = requests_to("/api/file/").back();
  EXPECT_EQ(deletion.method, "DELETE");
  EXPECT_EQ(deletion.query_param("trash"), "true");
}

TEST_F(log_export, failed_upload_and_unreadable_sources) {
  logtap log;
  const std::string file = local("a.txt", "content");
  // The announcement still succeeds and only the upload fails, so a remote file without its
  // content exists at that point and has to be removed again.
  answer_next("/api/file/{id}/upload", 500);
  client->set_trash(false);
  EXPECT_FALSE(run());
  EXPECT_TRUE(log.has(logtap::info, export_line("impossible de modifier le fichier distant '" + file + "'")))
      << log.dump();
  EXPECT_TRUE(exported(export_folder()).empty());
  // The last request is the clean-up deletion, and it carries the setting made by set_trash; the
  // test above sees "true" without that call.
  EXPECT_EQ(requests_to("/api/file/").back().query_param("trash"), "false");

  // A missing single file already fails when its MD5 is computed, whereas a missing folder fails
  // when it is listed, so each has its own message.
  EXPECT_FALSE(client->export_logs(report + "/missing.txt", false, my_root, "plat", "marie", "report-1"));
  EXPECT_TRUE(log.has(logtap::info, export_line("echec calcul md5 '" + report + "/missing.txt'"))) << log.dump();

  EXPECT_FALSE(client->export_logs(report + "/no-such-folder", true, my_root, "plat", "marie", "report-1"));
  EXPECT_TRUE(log.has(logtap::info, export_line("impossible de lister le contenu de '" + report + "/no-such-folder'")))
      << log.dump();

  // Now the announcement is refused rather than the upload, and the message speaks of creating the
  // remote file instead of modifying it.
  answer_next("/api/file", 403);
  EXPECT_FALSE(run());
  EXPECT_TRUE(log.has(logtap::info, export_line("impossible de creer le fichier distant '" + file + "'")))
      << log.dump();
}
