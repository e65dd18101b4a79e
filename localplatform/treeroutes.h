#pragma once
// Routes of the test double over the model: the event feed, and the file and folder calls
// with listings to a depth. Each request must carry the bearer token of a model user.
#include <cstddef>
#include <string>

#include "fakeplatform.h"

namespace fakeplatform {

struct feed_options {
  // A long poll with nothing to report answers after this long (well under the client's 200 s).
  int idle_cap_ms = 60000;
  // Events per page; "resume" names the next number while more remain.
  std::size_t page_size = 100;
};

// GET /api/sync/, /api/sync/event/{n} (long poll) and /api/sync/event/{n}/non-blocking.
void install_feed_routes(server& srv, feed_options options = {});

// POST /api/file (a content already stored under the announced "hash" is given to the new
// file at once), GET/PUT/DELETE /api/file/{id}, PUT /api/file/{id}/upload,
// GET /api/file/{id}/versions, GET /api/path, GET /api/objectpath, POST /api/folder,
// GET/PUT/DELETE /api/folder/{id}, GET /api/folders. Listings honour "depth" (-1 all levels)
// and the "_query" field selection.
void install_tree_routes(server& srv);

// A folder object as the listings write it, with every field and `depth` levels of content.
std::string folder_object(platform_model& m, const folder& f, int depth);
// The file object the file routes answer, every field present.
std::string file_json(platform_model& m, const file& f);

// The feed's "action" and "type" words of a model event type.
struct feed_words {
  const char* action;
  const char* object_type;
};
feed_words words_of_event_type(int type);

}  // namespace fakeplatform
