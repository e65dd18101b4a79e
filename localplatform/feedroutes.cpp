/*
 * Serves the event feed over HTTP: one route tells the latest event number, and two hand out pages
 * of events from an asked number, one of them waiting a while when there is nothing to send. All
 * three first ask for a bearer user. The number in the path is checked, looked up in the model,
 * and the events found are cut to a page and written as JSON with the number to resume from.
 */
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "routehelpers.h"
#include "treeroutes.h"

namespace fakeplatform {

// A type without a case, such as 9, becomes UNKNOWN with an empty object type. Its event is still
// listed, so numbering on the page has no silent hole.
feed_words words_of_event_type(int type) {
  switch (type) {
    case 3: return {"NEW", "Fichier"};
    case 4: return {"EDIT", "Fichier"};
    case 5: return {"DELETE", "Fichier"};
    case 6: return {"NEW", "Dossier"};
    case 7: return {"EDIT", "Dossier"};
    case 8: return {"DELETE", "Dossier"};
    case 11: return {"NEW", "Lock"};
    case 12: return {"DELETE", "Lock"};
    case 15: return {"UPLOAD_REPORT", ""};
    case 16: return {"NEW", "Droit"};
    case 17: return {"EDIT", "Droit"};
    case 18: return {"DELETE", "Droit"};
    case 19: return {"DELETE", "Utilisateur"};
    case 20: return {"DELETE", "ContenuUtilisateur"};
    case 21: return {"EDIT", "Utilisateur"};
    case 22: return {"UPLOAD_FILE_REQUEST", ""};
    case 25: return {"REINIT_CV", ""};
    case 26: return {"FULLREINIT_CV", ""};
    case 28: return {"PARTIAL_SYNC", "REC"};
    case 29: return {"LOCAL_PARTIAL_SYNC", "REC"};
    case 31: return {"RESTART_CV", ""};
    case 32: return {"CORVANE_PAUSE", ""};
    case 33: return {"DELETE_TEMP_FILES", ""};
    default: return {"UNKNOWN", ""};
  }
}

namespace {

std::string page_json(const std::vector<event>& all, std::size_t page_size) {
  // At least one event goes out even with a page size of 0; otherwise resume would name the same
  // first event again and a client would never advance.
  const std::size_t count = std::min(all.size(), std::max<std::size_t>(page_size, 1));
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("events");
  w.StartArray();
  for (std::size_t i = 0; i < count; ++i) {
    const event& e = all[i];
    const feed_words words = words_of_event_type(e.type);
    w.StartObject();
    w.Key("id");
    w.Int64(e.id);
    w.Key("id_cible");
    w.Int64(e.target_id);
    w.Key("id_parent");
    w.Int64(e.parent_id);
    w.Key("auteur");
    // The author goes out as a JSON string, unlike the other ids, which are numbers.
    w.String(std::to_string(e.author_id).c_str());
    w.Key("action");
    w.String(words.action);
    w.Key("type");
    w.String(words.object_type);
    w.Key("meta");
    w.StartObject();
    w.Key("name");
    w.String(e.name.c_str());
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  // With a page size of 2 and events 5, 6, 7 the page holds 5 and 6 and resume is 7; when all fit,
  // resume is 0.
  w.Key("resume");
  // The number to go on from: the first event this page left out.
  w.Uint64(count < all.size() ? static_cast<std::uint64_t>(all[count].id) : 0);
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

// Comparing the used length refuses "12x", which stoll alone would read as 12. Text that is no
// number, or too large a one, throws and ends as false.
bool cursor_of(const recorded_request& req, std::int64_t& cursor) {
  try {
    std::size_t used = 0;
    cursor = std::stoll(req.params.at("n"), &used);
    return used == req.params.at("n").size() && cursor >= 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void install_feed_routes(server& srv, feed_options options) {
  srv.add_route("GET", "/api/sync/", [](const recorded_request& req, platform_model& m) {
    if (!bearer_user(req, m)) return unauthorized();
    return response::json(200, "{\"latest\":" + std::to_string(m.last_event_id()) + "}");
  });
  // Both routes share this builder; options are captured by copy because the handlers outlive this
  // call.
  auto page = [options](bool blocking) {
    return [options, blocking](const recorded_request& req, platform_model& m) {
      if (!bearer_user(req, m)) return unauthorized();
      std::int64_t cursor = 0;
      if (!cursor_of(req, cursor)) return error_answer(400, "bad event number");
      // The page starts at the asked number itself: the client asks for the number after the
      // last one it processed.
      std::vector<event> found = m.events_after(cursor - 1);
      // Holds the connection's thread for at most idle_cap_ms; if still nothing came, the answer
      // is an empty page with resume 0.
      if (found.empty() && blocking) found = m.wait_events(cursor - 1, options.idle_cap_ms);
      return response::json(200, page_json(found, options.page_size));
    };
  };
  srv.add_route("GET", "/api/sync/event/{n}", page(true));
  srv.add_route("GET", "/api/sync/event/{n}/non-blocking", page(false));
}

}  // namespace fakeplatform
