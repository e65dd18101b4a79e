#pragma once
// The process-wide bus between the engine threads and the GUI. Engine threads never call
// into GUI objects: they leave records here, in named groups (taken a whole group at a
// time) or in a flat list of keyed messages (taken by key), and the GUI's refresh takes them.
#include <mutex>

#include <list>
#include <memory>
#include <string>

#include "runtime/genericcontainer.h"

// K: the key type of the records, G: the type of the group names.
template <class K, class G>
class msgdispatcher {
 public:
  using record = genericcontainer<K>;
  using record_ptr = std::unique_ptr<record>;
  virtual ~msgdispatcher() = default;
};

class msgdispatch : public msgdispatcher<std::string, std::string> {
 public:
  // Creates the bus on first use; safe when several threads come first at once.
  static msgdispatch* instance();
  // Deletes the bus with every record still queued on it; a later instance() makes a new one.
  static void destroy_instance();

  msgdispatch() = default;
  msgdispatch(const msgdispatch&) = delete;
  msgdispatch& operator=(const msgdispatch&) = delete;
  ~msgdispatch() override;

  // Appends the record to the group with exactly this name (byte-wise), creating the group
  // at the end when there is none. The bus owns the record from now on. A null record is
  // ignored.
  void post(record_ptr rec, const std::string& group);
  // Removes the whole group and returns its records in post order; empty when there is none.
  std::list<record_ptr> take(const std::string& group);

  // Appends a keyed message; a null record is ignored.
  void add_message(record_ptr rec);
  // Removes and returns, in order, every keyed message whose record holds `key`.
  std::list<record_ptr> take_messages_with_key(const std::string& key);
  // Removes and returns the oldest keyed message whose record holds `key`; null when none does.
  // A waiter that needs one answer takes only one, leaving the others to other waiters.
  record_ptr take_first_message_with_key(const std::string& key);

 private:
  struct group_entry {
    std::string name;
    std::list<record_ptr> queue;
  };
  std::mutex messages_mutex;
  std::list<record_ptr> messages;
  std::mutex groups_mutex;
  std::list<group_entry> groups;
};
