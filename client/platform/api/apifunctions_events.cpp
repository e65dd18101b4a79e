// The event feed: newest number, one page (long poll or immediate), the feed's statuses and
// the paging loop.
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "api/apifunctions.h"
#include "api/eventparsing.h"
#include "runtime/applogger.h"
#include "runtime/platformconnection.h"
#include "runtime/translations.h"

namespace {

// Pause in milliseconds between two attempts at the same page in fetch_events. It is atomic so
// that it can be changed while another thread is in the paging loop; the loop reads it afresh at
// each pause.
std::atomic<int> g_feed_retry_wait_ms{5000};

// The long poll is held by the platform; the client waits at least this long for it.
constexpr int kLongPollSeconds = 200;

void log_at(int level, const std::string& text, int kind = guilogging::LOG_ONLY) {
  applogger::instance()->log(text, level, kind);
}

}  // namespace

void apifunctions::set_feed_retry_wait_ms(int ms) { g_feed_retry_wait_ms = ms; }

// Returns 0 when the status is not 200. fetch_events takes 0 as "newest unknown" and shows no
// progress, and as a start number it makes that method return at once.
std::uint64_t apifunctions::get_latest_event_id() {
  std::unique_ptr<http_response> answer = rest_call("get_latest_event_id", "/api/sync/", 1, std::string());
  if (answer->http_status != 200) return 0;
  return jsonparsing::get_latest_event_id(answer->body);
}

QList<RemoteEventEntity> apifunctions::getEventSince(std::uint64_t event_number, bool blocking,
                                                     std::uint64_t& resume, int& status,
                                                     std::string& error) {
  return event_page(event_number, blocking, resume, status, error, nullptr);
}

// Fetches one page and sets status once an answer is there. On success resume comes from the page;
// on 401 it becomes resume_marker; on other error statuses it keeps the caller's value and the
// list is empty. readable, when given, starts false, so it stays false on an error status.
QList<RemoteEventEntity> apifunctions::event_page(std::uint64_t event_number, bool blocking,
                                                  std::uint64_t& resume, int& status,
                                                  std::string& error, bool* readable) {
  QList<RemoteEventEntity> events;
  if (readable) *readable = false;
  int saved = 0, step = 0, maximum = 0;
  api.get_timeouts(&saved, &step, &maximum);
  // Raises a shorter timeout and leaves the others: 30 becomes 200, while 300 and 0 stay as they
  // are. Both the catch block and the normal path put the saved settings back, so later calls on
  // the shared client do not inherit the long wait.
  if (saved >= 1 && saved < kLongPollSeconds) api.set_fixed_timeout(kLongPollSeconds);
  const std::vector<std::string> headers = {"Accept-Language: " + language};
  std::string path = "/api/sync/event/" + std::to_string(event_number);
  if (!blocking) path += "/non-blocking";
  log_info(QStringLiteral("[EVT] Recuperation evenements, eventID=%1%2")
               .arg(event_number)
               .arg(blocking ? QStringLiteral(" (bloquant)") : QString()));
  std::unique_ptr<http_response> answer;
  try {
    answer = rest_call("getEventSince", path, 1, std::string(), &headers);
  } catch (...) {
    api.set_adaptive_timeout(saved, step, maximum);
    throw;
  }
  log_info("[EVT] nouveaux evenements");
  status = answer->http_status;
  api.set_adaptive_timeout(saved, step, maximum);

  if (handle_event_status(status, "getEventSince", answer->body, error)) {
    log_info(QStringLiteral("[EVT] erreur %1 \"%2\"").arg(status).arg(QString::fromStdString(error)));
    // The marker tells fetch_events to stop paging, whichever form of the request was used.
    if (status == 401) {
      resume = resume_marker;
      return events;
    }
  } else {
    events = jsonparsing::get_events(answer->body, resume, readable);
    log_info(QStringLiteral("[API] Evenements distants recus, nbr=%1").arg(events.size()));
    for (const auto& e : events) log_info(QStringLiteral("[API] Evenement distant recu, %1").arg(e.toLogText()));
  }
  log_info(QStringLiteral("[EVT] %1 nouveaux evenements").arg(events.size()));
  return events;
}

// Returns true when the status is an error, after filling error from the body and logging it. For
// 200 and 202 it returns false and leaves error untouched. Status 0 (no answer) and 401 also
// disconnect the platform connection.
bool apifunctions::handle_event_status(int status, const std::string& context, const std::string& body,
                                       std::string& error) {
  if (status == 200 || status == 202) return false;
  error = jsonparsing::get_error(body);
  const int level = status == 503 ? 5 : 4;
  log_at(level, "[API] (" + context + ") Code " + std::to_string(status) + " recu. " + error);
  if (status == 0 || status == 401) platform_connection::disconnect(false);
  return true;
}

// Follows the feed page by page from start, each page's resume number being the next cursor, until
// a page gives 0. Events of all readable pages are gathered in order. resume_out is written only
// for 200 and 202, so it keeps the last answered position when a later page fails.
QList<RemoteEventEntity> apifunctions::fetch_events(std::uint64_t start, bool blocking, std::uint64_t& resume_out,
                                                    int& status, std::string& error, std::uint64_t newest) {
  QList<RemoteEventEntity> events;
  if (start == 0) return events;
  std::uint64_t cursor = start;
  std::uint64_t resume = start;
  for (;;) {
    // The test newest > start also keeps total from being 0 in the division. With start 100,
    // newest 300 and cursor 150 the text shows 50 * 100 / 200 = 25%; the cap at 100 covers a
    // cursor that has run past newest.
    if (newest != 0 && newest > start) {
      const std::int64_t done = static_cast<std::int64_t>(cursor) - static_cast<std::int64_t>(start);
      const std::int64_t total = static_cast<std::int64_t>(newest) - static_cast<std::int64_t>(start);
      const std::int64_t percent = std::min<std::int64_t>(done * 100 / total, 100);
      log_at(2, get_message("CV_GUI_GENERATING_EVENTS") + " " + std::to_string(percent) + "% (1/2)",
             guilogging::STATE_TEXT);
    }
    bool readable = false;
    QList<RemoteEventEntity> page = event_page(cursor, blocking, resume, status, error, &readable);
    // Tested before resume_out is written, so the marker never reaches the caller as a position.
    if (resume == resume_marker) return events;
    const bool answered = status == 200 || status == 202;
    if (answered) resume_out = resume;
    if (answered && readable) {
      events.append(page);
      cursor = resume;
      if (resume == 0) return events;
      continue;
    }
    // No answer, or an answer that is no event page: the immediate form asks again after a
    // pause (asking at once would spin); a long poll ends and the next poll asks again.
    if ((status == 0 || answered) && !blocking) {
      // The cursor has not moved, so the next turn asks for the same page and no event is skipped
      // or added twice.
      std::this_thread::sleep_for(std::chrono::milliseconds(g_feed_retry_wait_ms.load()));
      continue;
    }
    // Earlier pages are still handed over here, so a non-empty list does not mean success: the
    // caller has to look at status.
    return events;
  }
}
