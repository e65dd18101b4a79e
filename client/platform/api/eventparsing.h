#pragma once
// Readers of the platform's event feed: the newest event number, one page of events and the
// error text of a refused request.
#include <rapidjson/document.h>

#include <QList>

#include <cstdint>
#include <string>

#include "records/remoteevententity.h"

namespace jsonparsing {

// The member "latest" of the answer; 0 when the body is not such an object.
std::uint64_t get_latest_event_id(const std::string& body);

// The events of a page, in order, without those whose "id" is 0. `resume` becomes the page's
// "resume" (0 when absent); a body that is not an event document gives no event, leaves
// `resume` as it was and clears `readable` when given.
QList<RemoteEventEntity> get_events(const std::string& body, std::uint64_t& resume,
                                    bool* readable = nullptr);

// One event object of the feed as a record of the platform's feed.
RemoteEventEntity get_event(const rapidjson::Value& event);

// The answer's "error" text; empty when there is none.
std::string get_error(const std::string& body);

}  // namespace jsonparsing
