// The program update against a local HTTPS update server (the test double's server with routes
// of its own), whose certificate authority the process trusts: the version answer, the
// installer's download into "Updates", its digests and signature, and its start.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "api/httptransport.h"
#include "fakeplatform.h"
#include "fs/appfolders.h"
#include "oscompat/servicemanager.h"
#include "oscompat/shellexecute.h"
#include "runtime/translations.h"
#include "store/configurationmanager.h"
#include "applicationquit.h"
#include "heardnotices.h"
#include "testenv.h"
#include "updatecheck.h"
#include "updatetask.h"
#include "updateroutes.h"

namespace {

using apptest::hex_digest;

// Any failure of stat counts as absent, so a path that can't be reached reads the same as a
// missing one. A folder passes as well as a file.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The update server, trusted by this process and named by its settings; the installers it
// serves are signed for the key the check holds.
struct owned_server {
  // Held in a base of its own because bases are built in the order they are listed: the server
  // must exist before update_routes takes its reference and adds routes to it.
  fakeplatform::server srv;
};
struct update_server : owned_server, apptest::update_routes {
  // The trusted authorities, update host, public key and recorded starts belong to the process,
  // not to this object, so each test sets them up afresh here.
  update_server() : update_routes(owned_server::srv) {
    // The port is read for the host setting below and by every default offer(), so the server has
    // to be running first.
    srv.start();
    set_ca_bundle_path(srv.write_ca_file(dir));
    EXPECT_TRUE(set_update_host("127.0.0.1:" + std::to_string(srv.port())));
    updatecheck::testing::set_launch_pause_ms(0);
    // The routes sign with `signer`, so its public half has to replace the build's key or no
    // served installer would verify. build_key was filled before this body ran.
    updatecheck::set_public_key(signer.public_pem());
    // Starts recorded by an earlier test would otherwise make installer_started() true from the
    // outset.
    oscompat::clear_recorded_execs();
  }
  ~update_server() {
    srv.stop();  // before the routes go
    set_ca_bundle_path(":/ca-bundle.crt");
    updatecheck::set_public_key(build_key);
  }

  // Looks only at programs whose path begins with the updates folder, so other recorded starts
  // don't count. The record is not cleared between checks: once true, it stays true for the rest
  // of the test.
  bool installer_started() const {
    for (const auto& r : oscompat::recorded_execs())
      if (r.file.rfind(updates_folder(), 0) == 0) return true;
    return false;
  }
  // Simulates the service through the file listing installed services: one line with its name
  // means installed, no file means not installed. Removing a file that isn't there does no harm.
  static void set_service_installed(bool installed) {
    const std::string list = oscompat::installed_services_file();
    if (installed)
      ASSERT_TRUE(testenv::write_file(list, "QueltDadaz\n"));
    else
      std::remove(list.c_str());
  }
  // Member initialisers run before the constructor's body, so this holds the key from before the
  // test's own replaced it, ready for the destructor to put back.
  const std::string build_key = updatecheck::public_key();
};

// The notices posted to the desktop while it lives, as "title: text".
struct posted_notices {
  // Reading leaves the notices in place: the list keeps growing, so a test sees 1 and later 2
  // entries, not only those since the last call.
  std::vector<std::string> taken() {
    std::vector<std::string> texts;
    for (const QString& n : heard.notices()) texts.push_back(n.toStdString());
    return texts;
  }
  heard_notices heard;
};

}  // namespace

TEST(UpdateCheck, a_newer_version_is_downloaded_verified_started_silently_and_the_program_quits) {
  update_server u;
  // 2.10.0 is newer than 2.2.1 (numbers, not texts); an upper-case digest matches; an address
  // without a scheme is fetched over HTTPS.
  u.offer("2.10.0", "setup-2.sh", "127.0.0.1:" + std::to_string(u.srv.port()) + "/dl/setup-2.sh");
  // An MD5 is 16 bytes, hence 32 hex characters. Only that stretch of the JSON is swapped, and the
  // SHA-256 stays in lower case.
  u.answer.replace(u.answer.find(hex_digest(u.installer, QCryptographicHash::Md5)), 32,
                   QString::fromStdString(hex_digest(u.installer, QCryptographicHash::Md5)).toUpper().toStdString());

  ASSERT_TRUE(check_for_update());
  // The installer runs as its own process after the call has returned, so the marker is awaited.
  // The script renames it into place when fully written, so once it exists both lines can be read.
  ASSERT_TRUE(testenv::wait_until([&] { return exists(u.marker); }));
  EXPECT_EQ(testenv::read_file(u.marker), "/VERYSILENT\n/NORESTART\n");
  const std::string installer = updates_folder() + "/setup-2.sh";
  struct stat st {};
  ASSERT_EQ(::stat(installer.c_str(), &st), 0);
  // The owner needs the execute bit to start the script, and nobody else may read or replace it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(application_quits());
  const auto request = u.srv.last_request("GET", "/version");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->query_param("version"), "2.2.1");
  EXPECT_EQ(request->query_param("os"), "windows");
  EXPECT_EQ(request->query_param("os_version"), "11");
  // Only the presence of the parameter is checked, not its value.
  EXPECT_TRUE(request->query.find("&platform=") != std::string::npos);
  const auto runs = oscompat::recorded_execs();
  ASSERT_EQ(runs.size(), 1u);
  // The program must not wait for the installer, since it quits while the installer goes on.
  EXPECT_FALSE(runs[0].wait);
  EXPECT_EQ(u.downloads(), 1u);

  // The verified installer already there is started again without a download.
  std::remove(u.marker.c_str());
  ASSERT_TRUE(check_for_update());
  EXPECT_TRUE(testenv::wait_until([&] { return exists(u.marker); }));
  EXPECT_EQ(u.downloads(), 1u);
  EXPECT_TRUE(application_quits());
}

// The three versions cover an equal one, a lower second part and a lower first part. 1.99.99 stays
// older than 2.2.1 because the first differing part decides, however large the later ones are.
TEST(UpdateCheck, the_running_or_an_older_version_removes_the_updates_folder) {
  update_server u;
  for (const char* version : {"2.2.1", "2.1.9", "1.99.99"}) {
    // Planted again in each round, since the check of the round before has removed it.
    ASSERT_TRUE(testenv::write_file(updates_folder() + "/old-setup.sh", "left from an earlier update"));
    u.offer(version);
    EXPECT_FALSE(check_for_update()) << version;
    EXPECT_FALSE(exists(updates_folder() + "/old-setup.sh")) << version;
  }
  EXPECT_EQ(u.downloads(), 0u);
  EXPECT_FALSE(u.installer_started());
}

// Each case starts from an answer that would be accepted and breaks one rule, so a refusal can be
// traced to that rule. The true digests are those of the installer the server really serves.
TEST(UpdateCheck, answers_that_break_a_rule_start_nothing) {
  update_server u;
  const std::string md5 = hex_digest(u.installer, QCryptographicHash::Md5);
  const std::string sha = hex_digest(u.installer, QCryptographicHash::Sha256);
  const std::string base = "https://127.0.0.1:" + std::to_string(u.srv.port()) + "/dl/setup.sh";
  // An empty `s` leaves the sha256 field out altogether, while an empty `m` or `name` is sent as
  // an empty value. `tail` is pasted in as raw JSON, which lets a case drop the comment or give it
  // another type.
  const auto answer = [&](const std::string& version, const std::string& name, const std::string& m,
                          const std::string& s, const std::string& url, const std::string& tail) {
    return "{\"version\":\"" + version + "\",\"name\":\"" + name + "\",\"md5\":\"" + m + "\"" +
           (s.empty() ? std::string() : ",\"sha256\":\"" + s + "\"") + ",\"url\":\"" + url + "\"" + tail + "}";
  };
  const std::string note = ",\"comment\":\"c\"";
  const struct {
    const char* why;
    std::string body;
  } cases[] = {
      {"not JSON", "{\"version\":"},
      {"an array", "[]"},
      {"two parts", answer("3.0", "setup.sh", md5, sha, base, note)},
      {"four parts", answer("3.0.0.0", "setup.sh", md5, sha, base, note)},
      {"a part not a number", answer("3.x.0", "setup.sh", md5, sha, base, note)},
      {"an empty part", answer("3..0", "setup.sh", md5, sha, base, note)},
      {"no comment", answer("3.0.0", "setup.sh", md5, sha, base, "")},
      {"a comment that is a number", answer("3.0.0", "setup.sh", md5, sha, base, ",\"comment\":7")},
      {"no SHA-256", answer("3.0.0", "setup.sh", md5, "", base, note)},
      {"another MD5", answer("3.0.0", "setup.sh", std::string(32, '0'), sha, base, note)},
      {"another SHA-256", answer("3.0.0", "setup.sh", md5, std::string(64, 'a'), base, note)},
      {"an empty digest", answer("3.0.0", "setup.sh", "", sha, base, note)},
      {"plain HTTP", answer("3.0.0", "setup.sh", md5, sha, "http://127.0.0.1:" + std::to_string(u.srv.port()) + "/dl/setup.sh", note)},
      {"a name with a separator", answer("3.0.0", "../setup.sh", md5, sha, base, note)},
      {"a name that is a folder", answer("3.0.0", "..", md5, sha, base, note)},
      {"an empty name", answer("3.0.0", "", md5, sha, base, note)},
  };
  for (const auto& c : cases) {
    u.answer = c.body;
    EXPECT_FALSE(check_for_update()) << c.why;
    EXPECT_FALSE(u.installer_started()) << c.why;
  }
  EXPECT_FALSE(exists(u.marker));
  // Where "../setup.sh" would have landed had the name been joined to the updates folder
  // unchecked.
  EXPECT_FALSE(exists(app_data_folder() + "setup.sh"));
  // Only the answers with a wrong digest were downloaded at all.
  EXPECT_EQ(u.downloads(), 2u);
  // A status other than 200 is no answer.
  u.offer("3.0.0");
  // The body is still a valid offer of 3.0.0, so the status alone is the reason for the refusal.
  u.status = 503;
  EXPECT_FALSE(check_for_update());
  EXPECT_EQ(get_latest_version_text(), "");
  EXPECT_FALSE(u.installer_started());
}

TEST(UpdateCheck, with_the_service_installed_the_desktop_client_installs_nothing) {
  update_server u;
  u.offer("3.0.0");
  // Not installed: the request for the service asks nothing.
  EXPECT_FALSE(check_for_update_on_request());
  // The service check comes before any network use: not even the version was asked for.
  EXPECT_EQ(u.srv.request_count(), 0u);

  update_server::set_service_installed(true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(check_for_update());
  updatetask().run();  // the periodic check takes the same road
  // A line at the very start of the capture counts too.
  const std::string printed = "\n" + testing::internal::GetCapturedStdout();
  int said = 0;
  // The pattern begins and ends with a newline, and two messages in a row share one. The message
  // has 39 characters, so with the first match at 0 the second starts at 40, on the newline that
  // closed the first. Going on from at + 1 finds it, while skipping the whole match would miss it.
  for (std::size_t at = printed.find("\nService mode detected, skipping update.\n"); at != std::string::npos;
       at = printed.find("\nService mode detected, skipping update.\n", at + 1))
    ++said;
  EXPECT_EQ(said, 2) << printed;
  EXPECT_EQ(u.downloads(), 0u);
  EXPECT_FALSE(u.installer_started());

  // The same installed service that stops the desktop's own check is what makes this one ask the
  // server, and true reports a newer version.
  EXPECT_TRUE(check_for_update_on_request());
  EXPECT_EQ(get_latest_version_text(), "3.0.0");
  ASSERT_TRUE(testenv::write_file(updates_folder() + "/old-setup.sh", "x"));
  u.offer("2.2.1");
  EXPECT_FALSE(check_for_update_on_request());
  EXPECT_FALSE(exists(updates_folder() + "/old-setup.sh"));
}

// get_update_path() downloads and verifies but leaves the start to its caller, which is why
// launch_installer() has to check the file again by itself.
TEST(UpdateCheck, the_service_gets_a_verified_path_and_nothing_unverified_starts) {
  update_server u;
  u.offer("3.0.0");
  const std::string path = get_update_path();
  ASSERT_EQ(path, updates_folder() + "/setup-2.sh");
  EXPECT_EQ(testenv::read_file(path), u.installer);
  EXPECT_EQ(get_update_path(), path);  // verified copy kept, not fetched again
  EXPECT_EQ(u.downloads(), 1u);
  EXPECT_FALSE(u.installer_started());

  // Changed after its check: refused at the start.
  ASSERT_TRUE(testenv::write_file(path, u.installer + "echo more\n"));
  // Digest and signature are those of the unchanged installer, so the refusal shows that the
  // file's present bytes are examined at the start.
  EXPECT_FALSE(launch_installer(path, hex_digest(u.installer, QCryptographicHash::Sha256), u.signer.sign(u.installer)));
  EXPECT_FALSE(u.installer_started());

  // A download that does not match is deleted and no path is given.
  u.served = "#!/bin/sh\necho replaced\n";
  // The stale copy fails its check and forces a new download. The server signs whatever it serves,
  // so the replaced bytes carry a good signature, and it is the digests, still those of
  // `installer`, that don't match.
  ASSERT_TRUE(testenv::write_file(path, "stale"));
  EXPECT_EQ(get_update_path(), "");
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(program_version_text(), "2.2.1");
  EXPECT_EQ(*updatetask().interval(), 10800000000ULL);
}

// Whoever answers for the update host names the installer and its digests: only a signature
// made with the build's key gets it started, whatever the key's kind.
TEST(UpdateCheck, an_installer_runs_only_with_a_signature_that_verifies_against_the_key) {
  update_server u;
  const apptest::signing_key foreign;
  // The good case must stay last: recorded starts add up over the loop, so after it
  // installer_started() could no longer be false for a refused one.
  const struct {
    const char* why;
    std::function<void()> arrange;
    bool runs;
  } cases[] = {
      {"missing", [&] { u.serve_signature = false; }, false},
      {"of other bytes", [&] { u.signature = u.signer.sign(u.installer + "echo more\n"); }, false},
      {"made with a foreign key", [&] { u.signature = foreign.sign(u.installer); }, false},
      {"not a signature", [&] { u.signature = "not a signature"; }, false},
      {"good", [] {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Undoes the previous case. With `signature` empty the server signs the served bytes itself,
    // which is what the good case relies on.
    u.signature.clear();
    u.serve_signature = true;
    c.arrange();
    u.offer("3.0.0");
    testing::internal::CaptureStdout();
    const bool started = check_for_update();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, c.runs) << printed;
    EXPECT_EQ(u.installer_started(), c.runs);
    if (!c.runs) {
      // A signature that isn't served and one that doesn't verify print different messages, and
      // either is accepted here.
      EXPECT_TRUE(printed.find("Installer signature not found: ") != std::string::npos ||
                  printed.find("Installer signature does not verify: ") != std::string::npos)
          << printed;
      EXPECT_EQ(get_update_path(), "") << "nothing unsigned is handed to the monitoring client";
    }
  }
  EXPECT_TRUE(testenv::wait_until([&] { return exists(u.marker); }));
  EXPECT_TRUE(application_quits());

  // RSA and Ed25519 keys sign as well.
  for (const char* kind : {"RSA", "ED25519"}) {
    SCOPED_TRACE(kind);
    // The good case above left the installer at this path, so the signatures below are checked
    // against a real file.
    const std::string path = updates_folder() + "/setup-2.sh";
    const apptest::signing_key key(kind);
    // public_pem() is empty when the key could not be made, and the checks below would then say
    // nothing.
    ASSERT_FALSE(key.public_pem().empty());
    EXPECT_TRUE(updatecheck::signature_verifies(path, key.sign(u.installer), key.public_pem()));
    EXPECT_FALSE(updatecheck::signature_verifies(path, key.sign(u.installer + "x"), key.public_pem()));
    // A sound signature must still fail against another key, here one of a different kind, as
    // `signer` is an EC key.
    EXPECT_FALSE(updatecheck::signature_verifies(path, key.sign(u.installer), u.signer.public_pem()));
  }
}

TEST(UpdateCheck, a_build_without_a_key_tells_where_the_update_is_and_runs_nothing) {
  // The notice is compared with its English text further down, so the language is fixed first.
  translations::instance()->load_for_locale("en_GB");
  update_server u;
  // Has to follow the construction of `u`, which sets a key of its own. Its destructor puts the
  // build's key back.
  updatecheck::set_public_key("");
  posted_notices notices;
  u.offer("3.0.0");
  EXPECT_FALSE(check_for_update());
  // The direct check, the periodic task and the request for a path all meet the same version, yet
  // only one notice may come of it.
  updatetask().run();
  EXPECT_EQ(get_update_path(), "");
  EXPECT_FALSE(u.installer_started());
  EXPECT_EQ(u.downloads(), 0u);
  const std::string url = "https://127.0.0.1:" + std::to_string(u.srv.port()) + "/dl/setup-2.sh";
  ASSERT_EQ(notices.taken().size(), 1u) << "one notice per version";
  EXPECT_NE(notices.taken()[0].find("3.0.0"), std::string::npos) << notices.taken()[0];
  EXPECT_NE(notices.taken()[0].find(url), std::string::npos) << notices.taken()[0];
  EXPECT_EQ(notices.taken()[0].rfind("Update available: ", 0), 0u) << notices.taken()[0];
  // A version not yet announced gets its own notice, and the list then holds both.
  u.offer("3.0.1");
  EXPECT_FALSE(check_for_update());
  EXPECT_EQ(notices.taken().size(), 2u);
}
