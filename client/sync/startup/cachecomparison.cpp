#include "startup/cachecomparison.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "events/eventmanager.h"
#include "trees/foldersmanip.h"
#include "fs/namefilters.h"
#include "fs/pathqueries.h"
#include "fs/namevalidator.h"
#include "fs/unreadentries.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"
#include "startup/foldermarker.h"

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Whether the path could have the extension ".mae" (the exact test asks for more).
bool ends_with_mae(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".mae") == 0;
}

// An entry the listing found but could not read is not known to be gone.
bool unread(const std::string& folder, const std::string& name) { return unreadentries::left_out(folder, name); }

void register_new_path(const std::string& path) {
  if (EventManager* em = EventManager::existingInstance()) em->addNewLocalPath(path);
}

// The first node of each exact name in one folder's list, as the trees' by-name lookup finds it:
// a walk that asked the list for every name of a large folder went quadratic. One flat table,
// at most half full, so a folder costs one allocation rather than one per name.
template <class Node>
class byname {
 public:
  explicit byname(const std::vector<Node*>& nodes) {
    std::size_t size = 8;
    while (size < nodes.size() * 2) size <<= 1;
    table.resize(size);
    mask = size - 1;
    for (Node* n : nodes) {
      if (!n) continue;
      const std::size_t h = std::hash<std::string>()(n->name);
      for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        if (!table[i].node) {
          table[i] = {h, n};
          break;
        }
        if (table[i].hash == h && table[i].node->name == n->name) break;  // the first of a name stays
      }
    }
  }
  Node* find(const std::string& name) const {
    const std::size_t h = std::hash<std::string>()(name);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const slot& s = table[i];
      if (!s.node || (s.hash == h && s.node->name == name)) return s.node;
    }
  }

 private:
  struct slot {
    std::size_t hash = 0;
    Node* node = nullptr;
  };
  std::vector<slot> table;
  std::size_t mask = 0;
};

}  // namespace

// What the walk reports; each comparison turns it into its own output.
struct cachecomparer::sink {
  virtual ~sink() = default;
  virtual bool startup() const = 0;
  virtual void new_file(const std::string& path) = 0;
  virtual void changed_file(const std::string& path, const std::string& name) = 0;
  virtual void deleted_file(const std::string& path) = 0;
  virtual void new_folder(FolderInfoCustom* folder, const std::string& path) = 0;
  virtual void deleted_folder(FolderInfoCustom* folder, const std::string& path) = 0;
};

struct cachecomparer::startupsink : cachecomparer::sink {
  explicit startupsink(cachecomparer& c) : owner(c) {}
  bool startup() const override { return true; }

  QSharedPointer<LocalEvent> event(qint32 type, bool isFile, const std::string& path) {
    auto e = QSharedPointer<LocalEvent>::create(LocalOriginCacheComparison);
    e->setType(type);
    e->isFile = isFile;
    e->setSource(path);
    e->setTaskId(owner.taskId);
    owner.localEvents.append(e);
    return e;
  }
  void new_file(const std::string& path) override {
    event(LocalAdd, true, path);
    register_new_path(path);
  }
  void changed_file(const std::string& path, const std::string& name) override {
    log_info("[CCL] Si jamais les deux fichiers sont differents fina=" + quoted(name));
    event(LocalAdd, true, path);
    register_new_path(path);
  }
  void deleted_file(const std::string& path) override {
    // Linux has no 260-byte limit: a long path is compared like any other.
    log_info("[CCL] Un fichier a ete supprime depuis que le cache a ete fait fina=" + quoted(path));
    event(LocalDelete, true, path);
  }
  void deleted_folder(FolderInfoCustom* folder, const std::string& path) override {
    log_info("[CCL] Le sous dossier a ete supprime depuis la derniere mise en cache fona=" + quoted(path));
    event(LocalDelete, false, path)->folderId = folder->id;
  }
  void new_folder(FolderInfoCustom* folder, const std::string& path) override {
    if (is_ignored_path_remote(path)) return;
    log_info("[CCL] Un nouveau dossier a ete ajoute depuis que le cache a ete fait fina=" + quoted(path));
    const qint64 marker = owner.marker_folder_id(path);
    event(LocalAdd, false, path)->folderId = marker;
    for (FileInfoCustom* f : folder->files) {
      if (!f) continue;
      const std::string p = path + "/" + f->name;
      if (is_ignored_path_self(p, false)) continue;
      log_info("[CCL] Un nouveau fichier a ete ajoute depuis que le cache a ete fait fina=" + quoted(p));
      auto e = event(LocalAdd, true, p);
      register_new_path(p);
      e->folderId = marker;
    }
    // Moved while stopped: what its old place held and this one lacks was deleted or renamed
    // meanwhile (a new name is new above). Its deletion follows the move; unsent, it stayed on
    // the platform and in the trees.
    if (FolderInfoCustom* before = owner.moved_from(marker)) {
      const byname<FileInfoCustom> files(folder->files);
      for (FileInfoCustom* f : before->files)
        if (f && !files.find(f->name) && !unread(path, f->name) && namevalidator::is_valid_name(f->name))
          deleted_file(path + "/" + f->name);
      const byname<FolderInfoCustom> folders(folder->folders);
      for (FolderInfoCustom* sub : before->folders)
        if (sub && !folders.find(sub->name) && !unread(path, sub->name) && namevalidator::is_valid_name(sub->name))
          deleted_folder(sub, path + "/" + sub->name);
    }
    for (FolderInfoCustom* sub : folder->folders)
      if (sub) new_folder(sub, path + "/" + sub->name);
  }

  cachecomparer& owner;
};

struct cachecomparer::treesink : cachecomparer::sink {
  explicit treesink(cachecomparer& c) : owner(c) {}
  bool startup() const override { return false; }
  void raw(const std::string& path, std::int32_t type) {
    owner.rawEvents->push_back(std::make_unique<rawlocalevent>(path, type, owner.taskId));
  }
  void new_file(const std::string& path) override { raw(path, RawAdd); }
  void changed_file(const std::string& path, const std::string&) override { raw(path, RawAdd); }
  void deleted_file(const std::string& path) override { raw(path, RawDelete); }
  void deleted_folder(FolderInfoCustom*, const std::string& path) override { raw(path, RawDelete); }
  void new_folder(FolderInfoCustom* folder, const std::string& path) override {
    if (is_ignored_path_remote(path)) return;
    log_info("[CCL] Un nouveau dossier a ete ajoute depuis que le cache a ete fait fina=" + quoted(path));
    for (FileInfoCustom* f : folder->files) {
      if (!f) continue;
      const std::string p = path + "/" + f->name;
      if (is_ignored_path_self(p, false)) continue;
      log_info("[CCL] Un nouveau fichier a ete ajoute depuis que le cache a ete fait fina=" + quoted(p));
      register_new_path(p);
    }
    for (FolderInfoCustom* sub : folder->folders)
      if (sub) new_folder(sub, path + "/" + sub->name);
  }
  cachecomparer& owner;
};


cachecomparer::cachecomparer(int task, std::string root, bool secure)
    : taskId(task), localRoot(std::move(root)), secureCompare(secure) {}

bool cachecomparer::times_agree(datetimevalue& a, datetimevalue& b) {
  const boost::posix_time::ptime ta = a.time(), tb = b.time();
  if (ta.is_special() || tb.is_special()) return false;
  const auto diff = ta > tb ? ta - tb : tb - ta;
  return diff.total_seconds() <= 1;
}

bool cachecomparer::file_differs(FileInfoCustom& a, FileInfoCustom& b, const std::string& path, bool startup) {
  // Made only for a log line: a start compares every recorded file, most of them unchanged.
  const auto name = [&b] { return quoted(b.name); };
  if (a.size != b.size) {
    if (startup)
      log_info("[CCL] Lors de la comparaison du cache local/distant, la taille du fichier local (" +
               std::to_string(b.size) + ") est different de celle enregistree dans le cache (" + std::to_string(a.size) +
               ") : fina=" + name());
    return true;
  }
  if (b.modification.time().is_special() || a.modification.time().is_special()) {
    log_info("[CCL] Modif date == not a date time OU actual modif date == not a date time fina=" + name());
    return true;
  }
  if (!times_agree(a.modification, b.modification)) {
    log_info("[CCL] fina=" + name() + " Date locale de modification differente du cache.");
    return true;
  }
  // A record without an MD5 never read the file (it could not be read then): the file is read
  // now and, once it can be, compared as changed. Still unreadable, it is left alone.
  if (a.hash.empty()) {
    if (md5_file_hex(path).empty()) return false;
    log_info("[CCL] Pas md5 fichier dans le cache fina=" + name());
    return true;
  }
  // Dates a second apart agree, yet a record and the disk of an unchanged file carry the same
  // second: a save of the same size made within a second of the last synchronisation, which
  // the watcher reported but the engine did not handle before it stopped, shows only in the
  // content. Still unreadable, it is left alone.
  if (a.modification.time() != b.modification.time()) {
    const std::string content = md5_file_hex(path);
    if (!content.empty() && content != a.hash) {
      log_info("[CCL] fina=" + name() + " Contenu local different du cache, date a moins d'une seconde.");
      return true;
    }
  }
  const bool mae = startup && ends_with_mae(path) && genericfilesystem::extension(path) == ".mae";
  if (!secureCompare && !mae) return false;
  log_info("[DBG] Verification du md5 pour le fichier .mae");
  if (a.hash.empty()) {
    log_info("[CCL] Pas md5 fichier dans le cache fina=" + name());
    return true;
  }
  if (!b.hash.empty()) {
    if (a.hash == b.hash) return false;
    log_info("[CCL] md5 fichier different entre local distant fina=" + name());
    return true;
  }
  if (md5_file_hex(path) == a.hash) return false;
  log_info("[CCL] hash different cache fina=" + name());
  return true;
}

qint64 cachecomparer::marker_folder_id(const std::string& folder) const {
  qint64 found = 0;
  boost::system::error_code ec;
  for (boost::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!boost::filesystem::is_regular_file(it->symlink_status())) continue;
    const qint64 id = ::marker_folder_id(it->path().filename().string());
    if (id <= 0) continue;
    // Only a folder the recorded tree holds below its root may have moved here.
    FolderInfoCustom* known = foldersmanip::get_folder_by_id(recordedRoot, id, true);
    if (known && known != recordedRoot && known->parent) found = id;
  }
  return found;
}

FolderInfoCustom* cachecomparer::moved_from(qint64 marker) const {
  if (marker <= 0 || !recordedRoot) return nullptr;
  FolderInfoCustom* known = foldersmanip::get_folder_by_id(recordedRoot, marker, true);
  if (!known || known == recordedRoot) return nullptr;
  std::string place;
  for (const FolderInfoCustom* n = known; n && n != recordedRoot; n = n->parent) place = "/" + n->name + place;
  return genericfilesystem::exists(recordedRootPath + place) ? nullptr : known;
}

void cachecomparer::walk(FolderInfoCustom* a, FolderInfoCustom* b, const std::string& path, sink& out) {
  if (is_ignored_path_remote(path)) return;
  // A known folder the listing found without its own marker, or with another folder's, gets
  // its own: one closed to the program when it became a platform folder (a copy's sub-folder)
  // kept the copied marker or none, and its move while nobody watches would read as a deletion
  // and a new folder. A folder whose marker is right costs nothing here.
  if (out.startup() && a != recordedRoot && a->id > 0 && b->listed_marker != a->id)
    foldermarker::keep(path, a->id, taskId);
  {
    const byname<FileInfoCustom> a_files(a->files), b_files(b->files);
    for (FileInfoCustom* fb : b->files) {
      if (!fb) continue;
      const std::string p = path + "/" + fb->name;
      if (is_ignored_path_self(p, false)) continue;
      FileInfoCustom* fa = a_files.find(fb->name);
      if (!fa)
        out.new_file(p);
      else if (file_differs(*fa, *fb, p, out.startup()))
        out.changed_file(p, fb->name);
    }
    for (FileInfoCustom* fa : a->files) {
      if (!fa || b_files.find(fa->name) || unread(path, fa->name)) continue;
      // A recorded name that cannot be one local name names nothing on disk.
      if (!namevalidator::is_valid_name(fa->name)) continue;
      out.deleted_file(path + "/" + fa->name);
    }
  }
  const byname<FolderInfoCustom> a_folders(a->folders), b_folders(b->folders);
  for (FolderInfoCustom* sb : b->folders) {
    if (!sb) continue;
    const std::string p = path + "/" + sb->name;
    if (FolderInfoCustom* sa = a_folders.find(sb->name))
      walk(sa, sb, p, out);
    else
      out.new_folder(sb, p);
  }
  for (FolderInfoCustom* sa : a->folders) {
    if (!sa || b_folders.find(sa->name) || unread(path, sa->name) || !namevalidator::is_valid_name(sa->name)) continue;
    out.deleted_folder(sa, path + "/" + sa->name);
  }
}

cachecomparer::LocalEvents cachecomparer::compare_cache_with_disk(FolderInfoCustom* recorded, FolderInfoCustom* disk,
                                                                const std::string& path) {
  if (!recorded || !disk) return {};
  recordedRoot = recorded;
  recordedRootPath = path.empty() ? localRoot : path;
  startupsink out(*this);
  walk(recorded, disk, recordedRootPath, out);
  recordedRoot = nullptr;
  return std::exchange(localEvents, {});
}

std::unique_ptr<raweventlist> cachecomparer::compare_trees(FolderInfoCustom* a, FolderInfoCustom* b,
                                                           const std::string& path) {
  rawEvents = std::make_unique<raweventlist>();
  if (a && b) {
    treesink out(*this);
    walk(a, b, path.empty() ? localRoot : path, out);
  }
  return std::move(rawEvents);
}
