/*
 * Tests the reading of the platform's event feed on two levels. jsonparsing turns one page of JSON
 * into event records and a resume number; the client fetches pages from the fake platform and
 * follows that number until it is 0. The feed tests publish events by changing the model, then
 * check the records, the requests the server saw, the log and the count of disconnects. Immediate
 * paging and the long poll are tested apart because they treat a failed page differently: the
 * first waits and asks again, the second returns to its caller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "api/apimanager.h"
#include "api/eventparsing.h"
#include "treefixture.h"

using fakeplatform::response;

namespace {

// Writes one event with fixed target, parent and author, so that the table loop can check those
// fields alike for every row. The nested meta value is there to be skipped by the parser.
std::string event_json(std::int64_t id, const std::string& action, const std::string& type,
                       const std::string& extra = "") {
  return "{\"id\":" + std::to_string(id) + ",\"id_cible\":88,\"id_parent\":12,\"auteur\":\"acc-3\",\"action\":\"" +
         action + "\",\"type\":\"" + type + "\",\"meta\":{\"x\":[1]}" + extra + "}";
}

class feed_test : public tree_fixture {};

}  // namespace

// Every row of the feed's action table, with the record's flags and its log text.
TEST(event_parsing, action_table_and_log_text) {
  // Action and type are looked up as a pair: NEW with Fichier gives record type 3, while NEW with
  // Bogus matches no row of the feed's table and gives 34. For some actions the type word has no
  // influence, as with UPLOAD_REPORT and "whatever".
  struct row {
    const char* action;
    const char* type;
    quint32 record_type;
    // Carries the variant of an action. REINIT_CV gives 3 for remote, 4 for local and 2 for
    // another word; the partial syncs give 6 for NO_REC and 5 for the other words tried here.
    quint32 option;
    // 1 in all rows but RESTART_CV, which has 0.
    qint32 task;
    bool urgent;
    bool is_file;
    bool control;
    // Record type 34 alone does not mean an unknown pair: CO_CALC with move_to and
    // DOWNLOAD_FILE_REQUEST with Dossier also end as 34, but they have a label and are logged as
    // known events.
    const char* label;  // nullptr: an unknown pair
    // What toLogText prints for the type. Types without a short name are printed as their number,
    // such as 20 for ContenuUtilisateur.
    const char* log_name;
  } rows[] = {
      {"NEW", "Fichier", 3, 0, 1, false, true, false, "ajout_fichier", "add_file"},
      {"NEW", "Dossier", 6, 0, 1, false, false, false, "ajout_dossier", "add_dir"},
      {"EDIT", "Fichier", 4, 0, 1, false, true, false, "mod_fichier", "mod_file"},
      {"EDIT", "Dossier", 7, 0, 1, false, false, false, "mod_dossier", "mod_dir"},
      {"DELETE", "Fichier", 5, 0, 1, false, true, false, "suppr_fichier", "del_file"},
      {"DELETE", "Dossier", 8, 0, 1, false, false, false, "suppr_dossier", "del_dir"},
      {"NEW", "Lock", 11, 0, 1, false, true, false, "verrouillage", "lock"},
      {"DELETE", "Lock", 12, 0, 1, false, true, false, "deverrouillage", "unlock"},
      {"UPLOAD_REPORT", "whatever", 15, 1, 1, true, false, true, "envoi_rapport", "report"},
      {"NEW", "Droit", 16, 0, 1, false, false, false, "ajout_droit", "add_rights"},
      {"EDIT", "Droit", 17, 0, 1, false, false, false, "mod_droit", "mod_rights"},
      {"DELETE", "Droit", 18, 0, 1, false, false, false, "suppr_droit", "del_rights"},
      {"DELETE", "Utilisateur", 19, 0, 1, false, false, false, "suppr_utilisateur", "del_usr"},
      {"DELETE", "ContenuUtilisateur", 20, 0, 1, false, false, false, "suppr_contenu_utilisateur", "20"},
      {"EDIT", "Utilisateur", 21, 0, 1, false, true, false, "mod_utilisateur", "21"},
      {"UPLOAD_FILE_REQUEST", "", 22, 0, 1, true, true, true, "envoi_fichier", "22"},
      {"DOWNLOAD_FILE_REQUEST", "Fichier", 3, 0, 1, true, true, false, "requete_telechargement->ajout_fichier", "add_file"},
      {"DOWNLOAD_FILE_REQUEST", "Dossier", 34, 0, 1, false, true, false, "requete_telechargement->?", "34"},
      {"CLEAN_REQUEST", "Clean", 23, 0, 1, false, false, true, "nettoyage_droit", "23"},
      {"CLEAN_REQUEST", "Reset", 24, 0, 1, false, false, true, "reset_droit", "24"},
      {"REINIT_CV", "remote", 25, 3, 1, true, true, false, "reinit(remote)", "25"},
      {"REINIT_CV", "local", 25, 4, 1, true, true, false, "reinit(local)", "25"},
      {"REINIT_CV", "Remote", 25, 2, 1, true, true, false, "reinit(bidir)", "25"},  // case counts
      {"FULLREINIT_CV", "x", 26, 0, 1, true, true, false, "reinit(full)", "26"},
      {"PARTIAL_SYNC", "NO_REC", 28, 6, 1, true, true, false, "sync_partielle(non recursive)", "28"},
      {"PARTIAL_SYNC", "REC", 28, 5, 1, true, true, false, "sync_partielle(recursive)", "28"},
      {"LOCAL_PARTIAL_SYNC", "NO_REC", 29, 6, 1, true, true, false, "sync_partielle_locale(non recursive)", "29"},
      {"LOCAL_PARTIAL_SYNC", "", 29, 5, 1, true, true, false, "sync_partielle_locale(recursive)", "29"},
      {"RESTART_CV", "anything", 31, 0, 0, true, true, false, "redemarrage", "31"},
      {"CORVANE_PAUSE", "", 32, 0, 1, false, true, false, "pause", "32"},
      {"DELETE_TEMP_FILES", "", 33, 0, 1, true, true, false, "suppr_temp", "33"},
      {"CO_CALC", "move_to", 34, 0, 1, false, true, false, "co_calc(non g\xEF\xBF\xBDr\xEF\xBF\xBD)", "34"},
      {"CORVANE_MAX_THREAD", "8", 34, 0, 1, false, true, false, "max_thread(non g\xEF\xBF\xBDr\xEF\xBF\xBD)", "34"},
      {"CO_CALC", "copy_to", 34, 0, 1, false, true, false, nullptr, "34"},
      {"NEW", "Bogus", 34, 0, 1, false, true, false, nullptr, "34"},
      {"new", "Fichier", 34, 0, 1, false, true, false, nullptr, "34"},
  };
  logtap tap;
  std::string body = "{\"events\":[";
  std::int64_t id = 4294967296LL;  // above 32 bits: kept whole
  for (const auto& r : rows) {
    // An id still at its start value marks the first row, which takes no comma before it. The
    // increment then gives that row 4294967297, the base of the id check below.
    if (id != 4294967296LL) body += ",";
    body += event_json(++id, r.action, r.type);
  }
  body += "],\"resume\":0}";
  // Both outputs start with values the page must change: 77 has to become 0 and false has to
  // become true.
  std::uint64_t resume = 77;
  bool readable = false;
  const QList<RemoteEventEntity> events = jsonparsing::get_events(body, resume, &readable);
  EXPECT_TRUE(readable);
  EXPECT_EQ(resume, 0u);
  // Unknown pairs yield a record too, so there is one event for each row and index i can be used
  // for both lists.
  ASSERT_EQ(events.size(), static_cast<int>(std::size(rows)));
  for (int i = 0; i < events.size(); ++i) {
    const auto& r = rows[i];
    const RemoteEventEntity& e = events[i];
    SCOPED_TRACE(std::string(r.action) + "/" + r.type);
    EXPECT_EQ(e.origin, RemoteOriginPlatform);
    EXPECT_EQ(e.eventId, 4294967297LL + i);
    EXPECT_EQ(e.objectId, 88);
    EXPECT_EQ(e.parentId, 12);
    EXPECT_EQ(e.author, "acc-3");
    EXPECT_EQ(e.type, r.record_type);
    EXPECT_EQ(e.option, r.option);
    EXPECT_EQ(e.taskId, r.task);
    EXPECT_EQ(e.urgent, r.urgent);
    EXPECT_EQ(e.isFile, r.is_file);
    EXPECT_EQ(e.control, r.control);
    EXPECT_EQ(e.toLogText().toStdString(),
              "id=" + std::to_string(e.eventId) + " type=" + r.log_name + " cible=88 parent=12");
    const std::string known = "[EVT] nouveau evenement id=" + std::to_string(e.eventId) +
                              " cible=88 parent=12 auteur=acc-3 type=" + (r.label ? r.label : "");
    // This line carries no event id, only the pair, so the pairs in the table have to stay
    // distinct for the check to tell the rows apart.
    const std::string unknown = std::string("[EVT] evenemnt inconnu \"") + r.action + "/" + r.type + "\"";
    EXPECT_EQ(tap.has(logtap::info, known), r.label != nullptr);
    EXPECT_EQ(tap.has(logtap::error, unknown), r.label == nullptr);
  }
  EXPECT_TRUE(tap.has(logtap::info, "[DBG] Evenement distant de mise en pause"));
  EXPECT_TRUE(tap.has(logtap::info, "[DBG] Evenement distant support d'upload de fichier"));
}

// An empty page and an unreadable one both give no events; the readable flag and the resume number
// tell them apart.
TEST(event_parsing, pages_that_are_not_event_documents) {
  logtap tap;
  struct row {
    const char* body;
    bool readable;
    // A readable page whose resume is absent or is text sets the number to 0, the end of the feed.
    // An unreadable page leaves the 5 as it was. The largest value tried is 2^64 - 2, one below
    // the resume_marker that getEventSince gives after a failure.
    std::uint64_t resume;  // starts at 5
    // In the row with five entries, the id of 0, the entry without an id and the bare 7 are
    // dropped; ids 3 and 4 remain, which makes 2.
    int events;
    const char* error;
  } rows[] = {
      {"{\"events\":[], \"resume\":0}", true, 0, 0, nullptr},
      {"{\"events\":[]}", true, 0, 0, nullptr},
      {"{\"events\":[], \"resume\":\"9\"}", true, 0, 0, nullptr},
      {"{\"events\":[], \"resume\":18446744073709551614}", true, 18446744073709551614ull, 0, nullptr},
      // An id of 0 or none yields nothing; missing words and odd types still end the page.
      {"{\"events\":[{\"id\":0,\"action\":\"NEW\",\"type\":\"Fichier\"}, {\"action\":\"NEW\"}, 7, "
       "{\"id\":3, \"auteur\":5, \"id_cible\":\"x\"}, {\"id\":4,\"action\":\"NEW\",\"type\":\"Fichier\"}], \"resume\":6}",
       true, 6, 2, nullptr},
      {"{\"events\":{}}", false, 5, 0, "[EVT] JSON invalide ou imcomplet"},
      {"[1,2]", false, 5, 0, "[EVT] JSON invalide ou imcomplet"},
      {"{\"events\":[", false, 5, 0, "[EVT] erreur parsing"},
      {"", false, 5, 0, "[EVT] erreur parsing"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    std::uint64_t resume = 5;
    // Starts as the opposite of the expected value, so a flag that is not written fails the check.
    bool readable = !r.readable;
    const auto events = jsonparsing::get_events(r.body, resume, &readable);
    EXPECT_EQ(readable, r.readable);
    EXPECT_EQ(resume, r.resume);
    EXPECT_EQ(events.size(), r.events);
    if (r.error) {
      EXPECT_TRUE(tap.has(logtap::error, r.error));
    }
  }
  // The odd event: no author, the target id left at 0, an unknown pair.
  std::uint64_t resume = 0;
  // The readable argument is left out here; it is optional.
  const auto odd = jsonparsing::get_events("{\"events\":[{\"id\":3,\"auteur\":5,\"id_cible\":\"x\"}]}", resume);
  ASSERT_EQ(odd.size(), 1);
  EXPECT_EQ(odd[0].author, "");
  EXPECT_EQ(odd[0].objectId, 0);
  EXPECT_EQ(odd[0].type, RemoteNone);
  // Ids of the feed are 64-bit whatever their sign.
  const auto wide = jsonparsing::get_events(
      "{\"events\":[{\"id\":9,\"id_cible\":2147483648,\"id_parent\":-4294967297,\"action\":\"NEW\",\"type\":\"Fichier\"}]}",
      resume);
  ASSERT_EQ(wide.size(), 1);
  // Both numbers would change if they passed through a signed 32-bit integer: 2147483648 would
  // become -2147483648, and -4294967297 would become -1.
  EXPECT_EQ(wide[0].objectId, 2147483648LL);
  EXPECT_EQ(wide[0].parentId, -4294967297LL);
}

TEST(event_parsing, latest_number_and_error_text) {
  // The number is 2^33 + 1, which would read as 1 if cut to 32 bits. A negative, textual or absent
  // number gives 0, the same answer as for a feed without events.
  EXPECT_EQ(jsonparsing::get_latest_event_id("{\"latest\":8589934593}"), 8589934593ull);
  for (const char* bad : {"{\"latest\":-1}", "{\"latest\":\"5\"}", "{}", "[5]", "nope"})
    EXPECT_EQ(jsonparsing::get_latest_event_id(bad), 0u) << bad;
  // Only a text under "error" in a JSON object counts. Anything else, an HTML page included, gives
  // an empty text and no failure.
  EXPECT_EQ(jsonparsing::get_error("{\"error\":\"token expired\"}"), "token expired");
  for (const char* none : {"{\"error\":5}", "{}", "[\"error\"]", "<html>"})
    EXPECT_EQ(jsonparsing::get_error(none), "") << none;
}

// What a status of the feed means: its log line and level, and the switch to disconnected.
TEST_F(feed_test, statuses_of_the_feed) {
  struct row {
    int status;
    // The expected return value: true means the status is an error and the page must not be used.
    bool error;
    // Read only where text is set, so the 0 in the two success rows is a filler and not a level.
    int level;
    const char* text;
    // True for 0, where no answer came, and for 401, where the token was refused. A 503 is logged
    // as fatal, yet it does not disconnect.
    bool disconnects;
  } rows[] = {
      {200, false, 0, nullptr, false},
      {202, false, 0, nullptr, false},
      {0, true, logtap::error, "[API] (getEventSince) Code 0 recu. why", true},
      {401, true, logtap::error, "[API] (getEventSince) Code 401 recu. why", true},
      {402, true, logtap::error, "[API] (getEventSince) Code 402 recu. why", false},
      {403, true, logtap::error, "[API] (getEventSince) Code 403 recu. why", false},
      {404, true, logtap::error, "[API] (getEventSince) Code 404 recu. why", false},
      {503, true, logtap::fatal, "[API] (getEventSince) Code 503 recu. why", false},
      {418, true, logtap::error, "[API] (getEventSince) Code 418 recu. why", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    logtap tap;
    // The counter runs on through all rows, so each row checks the difference.
    const int before = disconnects;
    // The text is replaced only for an error status. The success rows pass the same error body and
    // must still leave it alone.
    std::string error = "untouched";
    EXPECT_EQ(client->handle_event_status(r.status, "getEventSince", "{\"error\":\"why\"}", error), r.error);
    EXPECT_EQ(disconnects - before, r.disconnects ? 1 : 0);
    if (r.text) {
      EXPECT_EQ(error, "why");
      EXPECT_TRUE(tap.has(static_cast<logtap::level>(r.level), r.text)) << tap.dump();
    } else {
      EXPECT_EQ(error, "untouched");
      EXPECT_FALSE(tap.has_level(logtap::error));
    }
  }
  // Even a refused token only disconnects; it does not log the user out.
  EXPECT_EQ(logouts, 0);
}

TEST_F(feed_test, newest_number_and_paging_to_the_end) {
  // Nothing has been published yet, and a feed without events reports 0.
  EXPECT_EQ(client->get_latest_event_id(), 0u);
  const std::int64_t folder = model().add_folder(my_root, "A", me);
  for (int i = 0; i < 4; ++i) model().add_file(folder, "f" + std::to_string(i), "x", me);
  // The folder is event 1 and the four files are events 2 to 5.
  const std::uint64_t newest = client->get_latest_event_id();
  ASSERT_EQ(newest, 5u);

  // Drops the requests made so far, so that the two counted below belong to this fetch.
  server->clear_journal();
  // Pages of two: the double names the next number until the last page says 0.
  fakeplatform::feed_options small;
  // Starting at 2, the first page holds events 2 and 3 and names 4 as the next number; the second
  // holds 4 and 5 and names 0, which ends the loop.
  small.page_size = 2;
  fakeplatform::install_feed_routes(*server, small);
  client->set_language("fr");
  std::uint64_t resume = 99;
  int status = -1;
  std::string error;
  // From the second event on (the first is the folder's).
  const auto events = client->fetch_events(2, false, resume, status, error, newest);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(resume, 0u);
  ASSERT_EQ(events.size(), 4);
  EXPECT_EQ(events[0].eventId, 2);
  EXPECT_EQ(events[0].type, RemoteAddFile);
  EXPECT_EQ(events[0].objectId, model().files_in(folder)[0].id);  // above 2^32, whole
  EXPECT_EQ(events[0].parentId, folder);
  EXPECT_EQ(events[0].author, std::to_string(me));
  EXPECT_EQ(events[3].eventId, 5);
  const auto asked = requests_to("/api/sync/event/");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].path, "/api/sync/event/2/non-blocking");
  EXPECT_EQ(asked[1].path, "/api/sync/event/4/non-blocking");
  EXPECT_EQ(asked[0].header("Accept-Language"), "fr");

  // Nothing from the one after the newest: one page, empty, resume 0.
  const auto none = client->fetch_events(newest + 1, false, resume, status, error, newest);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(resume, 0u);
  // A start of 0 asks nothing.
  const std::size_t before = server->request_count();
  // No page is read, so the 42 has to survive. The flag is true here, which shows that a long poll
  // is not started from 0 either.
  resume = 42;
  EXPECT_TRUE(client->fetch_events(0, true, resume, status, error, newest).empty());
  EXPECT_EQ(resume, 42u);
  EXPECT_EQ(server->request_count(), before);
}

TEST_F(feed_test, paging_progress_line) {
  // A feed of two pages: 1000 -> 2000 -> end.
  server->add_route("GET", "/api/sync/event/{n}/non-blocking", [](const auto& req, auto&) {
    // The number in the path tells the pages apart: 1000 answers with event 1500 and resume 2000,
    // any other number with event 2500 and the end.
    const bool first = req.params.at("n") == "1000";
    return response::json(200, std::string("{\"events\":[{\"id\":") + (first ? "1500" : "2500") +
                                   ",\"action\":\"NEW\",\"type\":\"Fichier\"}],\"resume\":" + (first ? "2000" : "0") + "}");
  });
  logtap tap;
  std::uint64_t resume = 0;
  int status = 0;
  std::string error;
  // The percentages agree with the cursor's place between the start and the newest number: 1000 in
  // the range 1000 to 3000 gives 0%, and 2000 gives 50%. The "(1/2)" is the same in both lines, so
  // it does not count pages.
  const auto events = client->fetch_events(1000, false, resume, status, error, 3000);
  ASSERT_EQ(events.size(), 2);
  EXPECT_TRUE(tap.has(logtap::info, "[GUI] Generating events 0% (1/2)")) << tap.dump();
  EXPECT_TRUE(tap.has(logtap::info, "[GUI] Generating events 50% (1/2)")) << tap.dump();
  // No newest number: no progress.
  logtap quiet;
  client->fetch_events(1000, false, resume, status, error, 0);
  for (const auto& l : quiet.lines()) EXPECT_EQ(l.text.find("Generating events"), std::string::npos) << l.text;
}

TEST_F(feed_test, long_poll_answers_soon_after_an_event) {
  const std::int64_t folder = model().add_folder(my_root, "A", me);
  // No event has this number yet, so the server has nothing to send and holds the request open.
  const std::uint64_t cursor = client->get_latest_event_id() + 1;  // the next one
  // The poll blocks, so it runs on its own thread with its own outputs, and notes the time of the
  // answer there, before the main thread collects it.
  auto poll = std::async(std::launch::async, [&] {
    std::uint64_t resume = 0;
    int status = 0;
    std::string error;
    auto events = client->fetch_events(cursor, true, resume, status, error, 0);
    return std::make_pair(events, std::chrono::steady_clock::now());
  });
  // The file must not be added before the request is waiting on the server. Otherwise the event
  // could already be there when the poll arrives, and the time measured would not be that of
  // waking a waiting reader.
  ASSERT_TRUE(testenv::wait_until([&] { return model().waiting_readers() == 1; }));
  // Taken before the file is added, so the measured time includes the publishing itself. Both
  // threads use steady_clock, which makes the two times comparable.
  const auto published = std::chrono::steady_clock::now();
  const std::int64_t file = model().add_file(folder, "new.txt", "abc", me);
  const auto [events, answered] = poll.get();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].objectId, file);
  EXPECT_LT(answered - published, std::chrono::milliseconds(1500));
  const auto asked = requests_to("/api/sync/event/");
  // One request, without the /non-blocking ending: a long poll returns as soon as a page with
  // events has arrived.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/api/sync/event/" + std::to_string(cursor));
  // The long poll's time-out lasted for its request only.
  int t = 0, step = 0, maximum = 0;
  client->api_client().get_timeouts(&t, &step, &maximum);
  EXPECT_EQ(t, 30);
  EXPECT_EQ(step, 10);
  EXPECT_EQ(maximum, 120);
}

TEST_F(feed_test, idle_long_poll_ends_with_an_empty_page) {
  fakeplatform::feed_options quick;
  // Shortens the time the server holds a request without events, so the test ends after about 200
  // ms. Nothing has been published, so the poll can only end through this limit.
  quick.idle_cap_ms = 200;
  fakeplatform::install_feed_routes(*server, quick);
  std::uint64_t resume = 7;
  int status = 0;
  std::string error;
  EXPECT_TRUE(client->fetch_events(1, true, resume, status, error, 0).empty());
  EXPECT_EQ(status, 200);
  // The 7 is replaced by the page's 0. An idle end is a normal answer with status 200, unlike the
  // failed polls further down, which hand back the cursor.
  EXPECT_EQ(resume, 0u);
}

TEST_F(feed_test, refused_token_ends_the_paging_disconnected) {
  logtap tap;
  client->set_token("stale");
  std::uint64_t resume = 0;
  int status = 0;
  std::string error;
  const auto page = client->getEventSince(12, true, resume, status, error);
  EXPECT_TRUE(page.empty());
  // A failed request gives the marker and not 0, so the paging can tell a failure from the end of
  // the feed.
  EXPECT_EQ(resume, apifunctions::resume_marker);
  EXPECT_EQ(resume, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(error, "invalid token");
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(logouts, 0);
  EXPECT_TRUE(tap.has(logtap::error, "[API] (getEventSince) Code 401 recu. invalid token")) << tap.dump();
  EXPECT_TRUE(tap.has(logtap::info, "[EVT] erreur 401 \"invalid token\"")) << tap.dump();

  // The paging stops at once and leaves its resume out alone.
  resume = 5;
  EXPECT_TRUE(client->fetch_events(12, false, resume, status, error, 0).empty());
  EXPECT_EQ(resume, 5u);
  // One request from getEventSince and one from fetch_events: the refused page was asked for once
  // only.
  EXPECT_EQ(requests_to("/api/sync/event/").size(), 2u);
  EXPECT_EQ(disconnects, 2);
}

TEST_F(feed_test, refused_token_disconnects_the_connection_manager) {
  apimanager* manager = apimanager::instance();
  platform_connection::use(&apimanager::connection());  // in place of the recording one
  // Puts the manager into a state other than disconnected, so that the final state can only come
  // from the refused token.
  manager->enter_disconnect_mode();
  ASSERT_EQ(manager->get_connection_state(), connection_state::disconnect_mode);
  client->set_token("stale");
  std::uint64_t resume = 3;
  int status = 0;
  std::string error;
  EXPECT_TRUE(client->fetch_events(1, true, resume, status, error, 0).empty());
  EXPECT_EQ(status, 401);
  EXPECT_EQ(manager->get_connection_state(), connection_state::disconnected);
  EXPECT_FALSE(manager->has_account());
  // The fixture's own connection was replaced above, so its counter must not move.
  EXPECT_EQ(disconnects, 0);
  // The manager is a single shared instance; destroying it keeps its state from reaching later
  // tests.
  apimanager::destroy();
}

TEST_F(feed_test, immediate_paging_waits_after_no_answer_or_an_unreadable_page) {
  apifunctions::set_feed_retry_wait_ms(150);
  model().add_folder(my_root, "A", me);
  model().add_folder(my_root, "B", me);
  // Two answers cut before their first byte, then one that is no event page, then the page.
  fakeplatform::fault cut;
  cut.path = "/api/sync/event/*";
  // Zero bytes get through, so the client sees status 0 and not a broken page.
  cut.cut_after = 0;
  cut.times = 2;
  server->add_fault(cut);
  fakeplatform::fault garbled;
  garbled.path = "/api/sync/event/*";
  garbled.replace_body = true;
  garbled.body = "<p>busy</p>";
  // Added after the two cuts, so it answers the third request; the fourth gets the real page.
  server->add_fault(garbled);
  logtap tap;
  std::uint64_t resume = 9;
  int status = 0;
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  const auto events = client->fetch_events(2, false, resume, status, error, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  // The wait is shared by all clients. It is put back before the first ASSERT, which would leave
  // the test on failure and keep the short wait for later tests.
  apifunctions::set_feed_retry_wait_ms(5000);
  ASSERT_EQ(events.size(), 1);
  // The fetch starts at 2, so folder A, event 1, is not in the result and folder B is.
  EXPECT_EQ(events[0].eventId, 2);
  EXPECT_EQ(resume, 0u);
  EXPECT_EQ(status, 200);
  const auto asked = requests_to("/api/sync/event/");
  ASSERT_EQ(asked.size(), 4u);
  // A failed page does not move the cursor: all four requests ask for event 2, so no event is
  // skipped.
  for (const auto& r : asked) EXPECT_EQ(r.path, "/api/sync/event/2/non-blocking");
  EXPECT_GE(took, std::chrono::milliseconds(3 * 150));  // one wait before each repeat
  // The two cut answers disconnect. The unreadable page arrived with status 200 and does not.
  EXPECT_EQ(disconnects, 2);
  EXPECT_TRUE(tap.has(logtap::error, "[API] (getEventSince) Code 0 recu. ")) << tap.dump();
  EXPECT_TRUE(tap.has(logtap::error, "[EVT] erreur parsing"));
}

TEST_F(feed_test, long_poll_ends_on_no_answer_or_an_unreadable_page) {
  model().add_folder(my_root, "A", me);
  model().add_folder(my_root, "B", me);
  fakeplatform::fault garbled;
  garbled.path = "/api/sync/event/*";
  garbled.replace_body = true;
  // Valid JSON, but events is not a list, so this page is as unreadable as one that does not
  // parse.
  garbled.body = "{\"events\":5}";
  server->add_fault(garbled);
  std::uint64_t resume = 9;
  int status = 0;
  std::string error;
  // A long poll does not repeat a failed page itself. It returns no events and hands back cursor
  // 1, from which the caller can ask again without losing event 1 or 2.
  EXPECT_TRUE(client->fetch_events(1, true, resume, status, error, 0).empty());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(resume, 1u);  // the cursor it stopped at
  fakeplatform::fault cut;
  cut.path = "/api/sync/event/*";
  cut.cut_after = 0;
  // libcurl sends a request once more on a new connection when a reused one closes without an
  // answer: both are cut, and the client itself does not ask again.
  cut.times = 2;
  server->add_fault(cut);
  EXPECT_TRUE(client->fetch_events(1, true, resume, status, error, 0).empty());
  EXPECT_EQ(status, 0);
  // One request for the unreadable page and two for the cut answer, the second of them sent by
  // libcurl.
  EXPECT_EQ(requests_to("/api/sync/event/").size(), 3u);
  // The client sees the two cut requests as a single status 0, so it disconnects once.
  EXPECT_EQ(disconnects, 1);
}
