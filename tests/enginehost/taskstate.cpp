/*
 * Gathers what a running engine holds of one task into a plain task_state, and carries that value
 * across processes as JSON. The pending work is read first, then the registry's trees and the
 * stored ones, both flattened into the same tree_entry form so that they can be compared entry by
 * entry. The writer and the reader share one set of member names and types, so a change to one
 * side needs the same change on the other.
 */
#include "taskstate.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>

#include "events/eventmanager.h"
#include "events/pendingoperations.h"
#include "store/cachemanager.h"
#include "trees/foldertrees.h"
#include "trees/taskmanager.h"
#include "watch/folderwatcher.h"

namespace enginehost {

namespace {

std::vector<tree_entry> entries_of(int task_id, TreeIndex tree) {
  foldertrees* trees = foldertrees::get_instance();
  std::string root = trees->get_root_path(task_id);
  // The slash keeps a sibling with a longer name from matching: with root "/d/Sync/",
  // "/d/Sync/a/b.txt" becomes "a/b.txt", while "/d/Sync2/x" keeps its full path.
  if (!root.empty() && root.back() != '/') root += '/';
  std::vector<tree_entry> out;
  for (const nodecopy& n : trees->copy_nodes(task_id, tree)) {
    tree_entry e;
    e.path = n.full_path.compare(0, root.size(), root) == 0 ? n.full_path.substr(root.size()) : n.full_path;
    e.folder = n.is_folder;
    e.id = n.id;
    e.size = n.size;
    e.md5 = n.hash;
    e.sync_type = n.sync_type;
    out.push_back(std::move(e));
  }
  return out;
}

// Walks depth first, a folder's files before its subfolders. The folder passed in gets no entry of
// its own, so paths start below the task root, as in entries_of.
void add_rows(const FolderInfoCustom* folder, const std::string& prefix, std::vector<tree_entry>& out) {
  for (const FileInfoCustom* f : folder->files) {
    if (!f) continue;
    tree_entry e;
    e.path = prefix + f->name;
    e.id = f->id;
    e.size = f->size;
    e.md5 = f->hash;
    out.push_back(std::move(e));
  }
  for (const FolderInfoCustom* sub : folder->folders) {
    if (!sub) continue;
    tree_entry e;
    e.path = prefix + sub->name;
    e.folder = true;
    e.id = sub->id;
    e.sync_type = sub->sync_type;
    // Copied rather than moved, because e.path is still needed as the prefix of the children: "a"
    // gives "a/" and then "a/b.txt".
    out.push_back(e);
    add_rows(sub, e.path + "/", out);
  }
}

// Takes the tree over and frees it on return. A null tree gives an empty list, the same result as
// a tree with nothing below its root.
std::vector<tree_entry> rows_of(std::unique_ptr<FolderInfoCustom> tree) {
  std::vector<tree_entry> out;
  if (tree) add_rows(tree.get(), "", out);
  return out;
}

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes all six members for files and folders alike, defaults included, since read_entries
// refuses an entry that lacks one.
void write_entries(json_writer& w, const char* key, const std::vector<tree_entry>& entries) {
  w.Key(key);
  w.StartArray();
  for (const tree_entry& e : entries) {
    w.StartObject();
    w.Key("path");
    w.String(e.path.c_str(), static_cast<rapidjson::SizeType>(e.path.size()));
    w.Key("folder");
    w.Bool(e.folder);
    w.Key("id");
    w.Int64(e.id);
    w.Key("size");
    w.Uint64(e.size);
    w.Key("md5");
    w.String(e.md5.c_str(), static_cast<rapidjson::SizeType>(e.md5.size()));
    w.Key("sync_type");
    w.Int(e.sync_type);
    w.EndObject();
  }
  w.EndArray();
}

bool read_entries(const rapidjson::Value& doc, const char* key, std::vector<tree_entry>& out) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsArray()) return false;
  for (const auto& v : it->value.GetArray()) {
    // Presence and type are tested before each access, because RapidJSON asserts on a missing
    // member or a wrong type. A size of -1 fails IsUint64 and refuses the whole list; out may then
    // be partly filled, so the caller must drop it.
    if (!v.IsObject() || !v.HasMember("path") || !v["path"].IsString() || !v.HasMember("folder") ||
        !v["folder"].IsBool() || !v.HasMember("id") || !v["id"].IsInt64() || !v.HasMember("size") ||
        !v["size"].IsUint64() || !v.HasMember("md5") || !v["md5"].IsString() || !v.HasMember("sync_type") ||
        !v["sync_type"].IsInt())
      return false;
    tree_entry e;
    e.path.assign(v["path"].GetString(), v["path"].GetStringLength());
    e.folder = v["folder"].GetBool();
    e.id = v["id"].GetInt64();
    e.size = v["size"].GetUint64();
    e.md5.assign(v["md5"].GetString(), v["md5"].GetStringLength());
    e.sync_type = v["sync_type"].GetInt();
    out.push_back(std::move(e));
  }
  return true;
}

}  // namespace

std::unique_ptr<FolderInfoCustom> read_tree(int task_id, bool local) {
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!task) return nullptr;
  return std::unique_ptr<FolderInfoCustom>(cachemanager::getInstance()->get_folder(task->remoteRootId, task_id, local));
}

task_state read_task_pending(int task_id) {
  task_state s;
  s.known = !foldertrees::get_instance()->get_root_path(task_id).empty();
  // A missing manager adds a line of its own, so that an empty list cannot be mistaken for an idle
  // engine. pendingWork takes no task id, so its lines are not narrowed to this task here.
  if (EventManager* em = EventManager::existingInstance())
    for (const QString& line : em->pendingWork()) s.pending.push_back(line.toStdString());
  else
    s.pending.push_back("no manager");
  if (FolderWatcher* w = FolderWatcherRegistry::getInstance()->watcher(task_id)) {
    const int waiting = w->pendingSnapshot().size();
    // Added only above zero, as a "watcher: 0" line would make an idle task look busy.
    if (waiting > 0) s.pending.push_back("watcher: " + std::to_string(waiting));
  }
  if (PendingOperationRegistry::getInstance()->hasTaskOperations(task_id, true, true))
    s.pending.push_back("pending operations");
  return s;
}

task_state read_task_state(int task_id) {
  task_state s = read_task_pending(task_id);
  s.local_tree = entries_of(task_id, LocalTreeIndex);
  s.remote_tree = entries_of(task_id, RemoteTreeIndex);
  s.local_rows = rows_of(read_tree(task_id, true));
  s.remote_rows = rows_of(read_tree(task_id, false));
  s.index_faults = foldertrees::get_instance()->index_faults(task_id);
  return s;
}

// RapidJSON's plain Writer adds no line breaks and escapes those inside strings, which keeps the
// result on one line.
std::string to_json(const task_state& state) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  w.StartObject();
  w.Key("known");
  w.Bool(state.known);
  w.Key("pending");
  w.StartArray();
  for (const std::string& p : state.pending) w.String(p.c_str(), static_cast<rapidjson::SizeType>(p.size()));
  w.EndArray();
  write_entries(w, "local_tree", state.local_tree);
  write_entries(w, "remote_tree", state.remote_tree);
  write_entries(w, "local_rows", state.local_rows);
  write_entries(w, "remote_rows", state.remote_rows);
  w.Key("index_faults");
  w.StartArray();
  for (const std::string& f : state.index_faults) w.String(f.c_str(), static_cast<rapidjson::SizeType>(f.size()));
  w.EndArray();
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

std::optional<task_state> task_state_from_json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("known") || !doc["known"].IsBool() ||
      !doc.HasMember("pending") || !doc["pending"].IsArray())
    return std::nullopt;
  task_state s;
  s.known = doc["known"].GetBool();
  for (const auto& p : doc["pending"].GetArray()) {
    if (!p.IsString()) return std::nullopt;
    s.pending.emplace_back(p.GetString(), p.GetStringLength());
  }
  // All four lists are required, even when empty: {"known":true,"pending":[]} alone gives nullopt.
  if (!read_entries(doc, "local_tree", s.local_tree) || !read_entries(doc, "remote_tree", s.remote_tree) ||
      !read_entries(doc, "local_rows", s.local_rows) || !read_entries(doc, "remote_rows", s.remote_rows))
    return std::nullopt;
  // Optional, unlike the lists above: when absent it leaves index_faults empty, and elements that
  // are not strings are skipped.
  if (doc.HasMember("index_faults") && doc["index_faults"].IsArray())
    for (const auto& f : doc["index_faults"].GetArray())
      if (f.IsString()) s.index_faults.emplace_back(f.GetString(), f.GetStringLength());
  return s;
}

}  // namespace enginehost
