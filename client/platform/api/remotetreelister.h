#pragma once
// Lists a remote folder tree to a depth in requests no deeper than the platform allows: the
// folders a request left at its depth limit are fetched by follow-up requests, breadth first,
// and a request that times out or fails on the server is tried again with less depth.
#include <cstdint>
#include <deque>
#include <memory>

#include "api/apifunctions.h"

class remotetreelister {
 public:
  // Sends with `client` (the caller's copy, not owned); the platform's depth limit is read now.
  explicit remotetreelister(apifunctions& client);

  // The tree of `root_id` to `depth` levels (-1 all). No tree when the root folder could not
  // be listed: its failure code, or no_answer when it failed at every depth.
  folder_result run(std::int64_t root_id, int depth, int kind);

  int max_depth() const { return maximum; }

 private:
  struct listingitem {
    std::int64_t id = 0;
    int depth = -1;                          // still wanted below the folder; -1 all
    FolderInfoCustom* placeholder = nullptr;  // the record to replace; none for the root
  };

  void fetch(const listingitem& item);
  static int reduce_depth(int d);
  void queue_unfetched(FolderInfoCustom* folder, int a, int b);
  void graft(const listingitem& item, std::unique_ptr<FolderInfoCustom> fetched);

  apifunctions& client;
  int maximum = -1;
  std::int64_t root_id = 0;
  std::deque<listingitem> queue;
  std::unique_ptr<FolderInfoCustom> tree;
  ApiResponse code = ApiResponse::ok;
  int kind = ListStructure;
};
