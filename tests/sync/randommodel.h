#pragma once
// The expected end state of a random run: every file either side wrote is followed as a lineage
// (its contents in order, the place it must end at, whether a deletion that wins took it), and
// every folder by its path. Each change records whether the side that made it had seen the
// other side's last change of that item: a change made without it races the other side's, and
// only there does the model accept the several outcomes the engine's rules allow (a conflict
// copy beside the file, the file at either side's place, a deletion that takes a platform
// edit). Elsewhere the end state is exact: the last edit is the current content at its place,
// once, a deletion stays, nothing else lies where the model keeps nothing.
//
// Contents are unique per write (the seed and a counter lead each), so a content names its
// lineage; the empty content, which many files may share, is matched by place instead.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/conversions.h"

namespace randommodel {

enum class side { local, platform };

inline const char* side_name(side s) { return s == side::local ? "local" : "platform"; }

// The MD5 of the empty content.
inline const std::string& empty_md5() {
  static const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
  return md5;
}

struct lineage {
  int id = 0;
  std::vector<std::string> contents;  // MD5s in the order they were written
  std::string path;                   // where it must end
  std::set<std::string> also;         // other places a race allows
  bool deleted = false;               // a deletion that wins took it
  bool deleted_by_platform = false;   // that deletion was the platform's
  bool contested = false;             // both sides changed it without seeing the other's change
  // The last content each side wrote that must still be current somewhere (empty: none):
  // a race keeps both, one of them as a conflict copy.
  std::string kept_local, kept_platform;
  // A local deletion raced a platform write: that write may end in the platform's bin.
  bool platform_write_may_go = false;
  // An old content the platform put back over its own raced version while the user's edit it never
  // saw was still to go up: that edit may replace it with no conflict (the engine finds the content
  // it recorded), and it stays among the platform's versions.
  std::string put_back_under_local_edit;
  // That edit is a file of the user's own at its place (the engine had set the file's edit aside):
  // sent there, it goes over the put-back content just as well.
  bool put_back_under_users_file = false;
  std::uint64_t platform_deleted = 0;  // the model's clock at the platform's last deletion of it
  // A content a folder copy here took from a platform file (the copy keeps the folder's marker,
  // so the engine may take it for that file): not the user's edit while the platform holds it.
  std::string copied_platform_content;
  // An older content the platform's last move of it carried, no write since: the platform's file
  // still holds it, whatever conflict copy of it the user makes or deletes here.
  std::string platform_moved_older;
  std::string last() const { return contents.empty() ? std::string() : contents.back(); }
  // Places the platform's folder moves took its place to after its deletion here: should the
  // engine lose its records of that deletion, it may bring the platform's file back there.
  std::set<std::string> carried_if_forgotten;
  bool torn = false;          // a writer held it open: half-written contents may show
  bool forgotten = false;     // the engine lost its records of it: it may be settled twice
  bool left_unreadable = false;  // a place it left could not be read here: it may stay there too
  std::uint64_t changed = 0;  // the model's clock at its last change
  std::vector<std::pair<std::uint64_t, std::string>> left;  // places it moved away from, and when
  // Temporary files an editor's save wrote its content to before renaming them over it, and when.
  std::vector<std::pair<std::uint64_t, std::string>> saved_through;
  std::string history;  // what happened to it, for the failure's text
};

struct folder_entry {
  bool deleted = false;
  bool contested = false;
  std::uint64_t changed = 0;
  bool platform_deleted = false;        // the platform deleted it last
  bool deleted_after_platform = false;  // then the user deleted it too, unseen
  // Made here again after that: the engine's start may take it for the folder the platform
  // deleted, whose deletion then takes what the user put in it to the Trash.
  bool made_over_platform_deletion = false;
  // Made here while the platform's folder of that name had not come down: the engine may never
  // join the two, and the platform's deletion of its own then leaves the user's.
  bool made_before_platform_folder_came = false;
};

struct occurrence {
  std::string path;
  std::string md5;
};

// " Conflit dd.mm.yyyy hh.mm.ss[ (n)]": taken out of a conflict copy's name, the original name
// remains.
inline std::optional<std::string> original_of_conflict_copy(const std::string& path) {
  static const std::regex part(R"( Conflit \d{2}\.\d{2}\.\d{4} \d{2}\.\d{2}\.\d{2}( \([0-9]+\))?)");
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The last one: a conflict copy of a conflict copy takes a second suffix after the first.
  std::optional<std::string> original;
  for (auto it = std::sregex_iterator(name.begin(), name.end(), part); it != std::sregex_iterator(); ++it)
    original = folder + name.substr(0, static_cast<std::size_t>(it->position())) +
               name.substr(static_cast<std::size_t>(it->position() + it->length()));
  return original;
}

// A whole name of a conflict copy: "<stem> Conflit dd.mm.yyyy hh.mm.ss[ (n)]<ext>". The stem may
// hold a line break, which "." does not match.
inline bool is_conflict_copy_name(const std::string& name) {
  static const std::regex copy(R"([\s\S]+ Conflit \d{2}\.\d{2}\.\d{4} \d{2}\.\d{2}\.\d{2}( \([0-9]+\))?(\.[^.]*)*)");
  return std::regex_match(name, copy);
}

// The path with the conflict part taken out of each of its names.
inline std::string without_conflict_parts(const std::string& path) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const auto original = original_of_conflict_copy(name);
    out += original ? *original : name;
    if (slash == std::string::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

// Two paths of one folder whose names differ only by their Unicode composition.
inline bool other_composition(const std::string& a, const std::string& b) {
  if (a == b) return false;
  const std::size_t sa = a.rfind('/'), sb = b.rfind('/');
  const std::string pa = sa == std::string::npos ? std::string() : a.substr(0, sa);
  const std::string pb = sb == std::string::npos ? std::string() : b.substr(0, sb);
  if (pa != pb) return false;
  return normalize_nfc_utf8(sa == std::string::npos ? a : a.substr(sa + 1)) ==
         normalize_nfc_utf8(sb == std::string::npos ? b : b.substr(sb + 1));
}

inline std::string lowered(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

inline bool below(const std::string& path, const std::string& top) {
  return top.empty() || path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

inline std::string rebased(const std::string& path, const std::string& from, const std::string& to) {
  if (path == from) return to;
  return to + path.substr(from.size());
}

// Folders the user renamed, changing only the case, in a share where the platform refuses the
// rename (`renamed`: new path -> old path). The engine puts such a folder back; but one whose
// rename it lost (a power cut before it was handled) it finds as a new folder whose name differs
// only by case from the platform's, which the platform refuses: it stays on this side alone,
// beside the platform's folder. The new paths that end so.
inline std::set<std::string> refused_case_twins(const std::map<std::string, std::string>& renamed,
                                                const std::set<std::string>& on_disk,
                                                const std::set<std::string>& on_platform) {
  std::set<std::string> apart;
  for (const auto& [to, from] : renamed)
    if (on_disk.count(to) && !on_platform.count(to) && on_platform.count(from)) apart.insert(to);
  return apart;
}

// Folders of one parent on disk whose names differ only by letter case, each group's paths. The
// platform takes folder names regardless of case: a folder made here beside one of the same name
// but for case is refused and stays here alone.
inline std::vector<std::vector<std::string>> case_twin_folders(const std::vector<std::string>& folders) {
  std::map<std::string, std::vector<std::string>> by_name;
  for (const std::string& rel : folders) {
    const std::size_t slash = rel.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
    by_name[parent + lowered(rel.substr(parent.size()))].push_back(rel);
  }
  std::vector<std::vector<std::string>> groups;
  for (const auto& [name, paths] : by_name)
    if (paths.size() > 1) groups.push_back(paths);
  return groups;
}

class model {
 public:
  // --- lookups -------------------------------------------------------------------------------
  // The lineage a content belongs to; for the empty content, the live one expected at `path`.
  lineage* owner(const std::string& md5, const std::string& path) {
    if (md5 == empty_md5()) {
      for (auto& [id, l] : lineages)
        if (!l.deleted && l.last() == md5 && l.path == path) return &l;
      return nullptr;
    }
    auto it = owners.find(md5);
    if (it == owners.end() || it->second.empty()) return nullptr;
    // Next to the place it must end at, a place it was at or a race allows: a side that did not
    // see the other's move acts on the file where it still sees it. Last, the file that must
    // still keep that content: a conflict copy moved over the file it was split from carries the
    // content the file gave it.
    const auto was_there = [&](const lineage& l) {
      return l.also.count(path) > 0 ||
             std::any_of(l.left.begin(), l.left.end(), [&](const auto& e) { return e.second == path; });
    };
    // Last of all, a conflict copy's content belongs to the file at the copy's own name: a file
    // copied elsewhere may hold the same content. Before a later content, when that file still
    // keeps this one: the engine set it aside there.
    const auto original = original_of_conflict_copy(path);
    const auto score = [&](const lineage& l) {
      const bool at_original = original && (l.path == *original || l.also.count(*original));
      const bool kept = l.kept_local == md5 || l.kept_platform == md5;
      return 2 * ((l.path == path ? 16 : 0) + (was_there(l) ? 8 : 0) + (!l.deleted ? 4 : 0) + (l.last() == md5 ? 2 : 0) +
                  (kept ? 1 : 0) + (at_original && kept ? 2 : 0)) +
             (at_original ? 1 : 0);
    };
    lineage* best = nullptr;
    for (int id : it->second) {
      lineage& l = lineages.at(id);
      if (!best || score(l) > score(*best)) best = &l;
    }
    return best;
  }
  lineage* deleted_empty_at(const std::string& path) {
    lineage* found = nullptr;
    for (auto& [id, l] : lineages)
      if (l.deleted && l.path == path && l.last() == empty_md5() && (!found || l.changed > found->changed)) found = &l;
    return found;
  }
  lineage* expected_at(const std::string& path) {
    for (auto& [id, l] : lineages)
      if (!l.deleted && l.path == path) return &l;
    return nullptr;
  }

  // --- what a side did ---------------------------------------------------------------------
  // A file a side wrote at `path`, which held `before` on that side ("" for none): a new content
  // of the lineage that held it, or a new lineage.
  void wrote(side by, const std::string& path, const std::string& before, const std::string& md5) {
    bool informed = false;
    lineage* l = before.empty() ? nullptr : touched(by, before, path, &informed);
    // The platform wrote over the last content at a place the user's folder move, still on its
    // way, left: that move carries the platform's file along, and the platform saw the content.
    if (l && by == side::platform && !informed && !l->deleted && before == l->last() && l->path != path &&
        after_local_folder_moves(path) == l->path)
      informed = true;
    // An empty file is followed by its place alone: one the other side moved away unseen is
    // still the file this side writes at the old place, and the write follows the move.
    if (!l && before == empty_md5()) {
      for (auto& [id, candidate] : lineages)
        if (!candidate.deleted && candidate.last() == empty_md5() && !candidate.left.empty() &&
            candidate.left.back().second == path && !expected_at(path))
          l = &candidate;
      if (l) {
        l->contested = true;
        l->also.insert(path);
        l->changed = ++clock;
        l->history += std::string(" ") + side_name(by) + " wrote it at the place the other side moved it from, unseen;";
      }
    }
    // A side that saw the last content replaces it: the other side's write is superseded. Not
    // when that content is the platform's own raced write: the user's edit it never saw still
    // races what it writes now.
    if (l && informed) {
      const bool over_own_race = by == side::platform && l->contested && l->kept_platform == before &&
                                 !l->kept_local.empty() && l->kept_local != before;
      if (!over_own_race) l->kept_local.clear();
      l->kept_platform.clear();
      if (over_own_race && std::find(l->contents.begin(), l->contents.end(), md5) != l->contents.end()) {
        l->put_back_under_local_edit = md5;
        l->history += " platform put an old content back, the user's edit still racing it;";
      }
    }
    // So when the user's edit came after the platform's last version, unseen of it.
    if (l && !informed && by == side::platform && !l->kept_local.empty() && l->kept_local != md5 &&
        l->kept_local == l->last() && std::find(l->contents.begin(), l->contents.end(), md5) != l->contents.end()) {
      l->put_back_under_local_edit = md5;
      l->history += " platform put an old content back, the user's edit still racing it;";
    }
    // So when a file the user wrote at its place, which the platform never saw, is still to go up.
    if (l && !informed && by == side::platform && l->path == path && l->last() != md5 &&
        std::find(l->contents.begin(), l->contents.end(), md5) != l->contents.end())
      if (const lineage* other = expected_at_except(path, l->id);
          other && !other->kept_local.empty() && other->kept_local == other->last()) {
        l->put_back_under_local_edit = md5;
        l->put_back_under_users_file = true;
        l->history += " platform put an old content back, a file of the user's at its place still racing it;";
      }
    // A side that wrote over the other side's raced content, which the engine brought to it at
    // the file's place (the other content went to a conflict copy), saw that content; so did the
    // user writing over it at the place the platform's move left, before that move reached here:
    // the engine carries the edit along.
    const auto left_from_here = [&] {
      return std::any_of(l->left.begin(), l->left.end(), [&](const auto& e) { return e.second == path; });
    };
    // So did the platform writing over the user's edit at a place a race allows the file: that
    // edit went up there, as a file of its own (a first synchronisation kept both names of one).
    if (l && !informed &&
        (l->path == path || (by == side::local && left_from_here()) || (by == side::platform && l->also.count(path)))) {
      std::string& theirs = by == side::local ? l->kept_platform : l->kept_local;
      if (theirs == before) theirs.clear();
    }
    // The platform wrote a file whose local deletion was still on its way there: that deletion,
    // handled after the write, may take the write to the platform's bin, as when the write came
    // first unseen.
    if (l && by == side::platform && l->deleted) {
      l->platform_write_may_go = true;
      // The user put another file at its place meanwhile: the engine sends that one to the name
      // the platform's file holds, and one of the two becomes a conflict copy.
      if (lineage* other = expected_at_except(path, l->id)) clash(*l, *other);
    }
    // The platform wrote a file at the place the user had moved it from, before that move reached
    // it: the engine sends a file's move as a new file at the new place and the deletion of the
    // old one, which may take the write to the platform's bin.
    // So does one at a place a race allowed it, which the user's last move of it left: sent as a
    // new file and the deletion of that place, it takes the write along.
    const bool left_by_last_move = l && !l->left.empty() && l->left.back().second == path &&
                                   after_local_folder_moves(path) != l->path;
    if (l && by == side::platform && !l->deleted && (!informed || left_by_last_move) && l->path != path) {
      l->platform_write_may_go = true;
      l->history += " platform wrote it at the place a local move left;";
    }
    if (!l) {
      l = &fresh(path);
      if (lineage* other = expected_at_except(path, l->id)) {
        clash(*l, *other);
      } else if (by == side::local) {
        // Not there yet, another file may still come to that place (a race allows it there, as
        // a platform file the user's folder move, on its way, carries): it may meet this one.
        for (auto& [other, o] : lineages)
          if (other != l->id && !o.deleted && o.also.count(path)) {
            clash(*l, o);
            break;
          }
        // Written where the user deleted a file the platform had moved away unseen: the engine
        // may read the deletion and this write together as an edit of that file, which the
        // platform's move carries along (set aside there when the platform's content differs).
        for (auto& [other, o] : lineages)
          if (other != l->id && o.deleted && o.contested && o.also.count(path) && !o.left.empty() &&
              o.left.back().second == path && o.path != path) {
            l->contested = true;
            l->also.insert(o.path);
            l->history += " written where the user deleted a file the platform moved to \"" + o.path + "\", unseen;";
          }
      }
      // A file made here meets the platform's file of another composition of its name too: the
      // engine takes one for the other, and may set the user's aside.
      clash_with_other_compositions(*l);
      // The platform wrote over a file the model no longer places there (an empty one, which is
      // followed by its place alone, that the user moved away): the same as above.
      if (by == side::platform && !before.empty()) {
        l->contested = true;
        l->platform_write_may_go = true;
        l->history += " platform wrote over a file that a local move or deletion left;";
      }
      // A folder of that name, or one that may come back: one of them goes to a conflict copy.
      if (auto f = folders.find(path); f != folders.end() && (!f->second.deleted || f->second.contested)) {
        f->second.contested = true;
        l->contested = true;
      }
      // A new platform file in a folder the platform still holds while the model has it
      // deleted: the user deleted it here and that deletion, still on its way, takes the folder
      // with the new file to the platform's bin.
      if (by == side::platform && below_deleted_folder(path)) {
        l->contested = true;
        l->platform_write_may_go = true;
        l->history += " platform wrote it in a folder whose local deletion was on its way;";
      }
      // A new file here in a folder the platform moved a folder onto: the engine may set the
      // user's folder aside with it, before it handles that move.
      if (by == side::local && std::any_of(set_aside_here.begin(), set_aside_here.end(),
                                           [&](const std::string& f) { return below(path, f); })) {
        l->contested = true;
        l->history += " local wrote it in a folder the platform moved a folder onto;";
      }
      if (by == side::local) follow_platform_folder_moves(*l, path);
      // A new file here in a folder the platform deleted, that deletion still on its way: the
      // engine keeps it, in place or in the Trash.
      if (by == side::local && below_deleted_folder(path)) {
        l->contested = true;
        l->history += " local wrote it in a folder whose platform deletion was on its way;";
      }
      if (by == side::local && below_folder_made_over_platform_deletion(path)) {
        l->contested = true;
        l->history += " local wrote it in a folder made again here before the platform's deletion of it came down;";
      }
      // A new platform file in a folder the user moved here, that move still on its way: the
      // move takes it along.
      if (by == side::platform) {
        const std::string followed = after_local_folder_moves(path);
        if (followed != path) {
          l->contested = true;
          l->also.insert(followed);
          l->history += " platform wrote it in a folder the user moved to \"" + parent(followed) + "\", the move on its way;";
          follow_into_deleted_folder(*l, followed);
        }
        // One in a folder whose refused move the engine is to put back: the rights may come
        // back before it handles that move, which then goes through and takes the file along.
        for (const auto& [to, from] : put_back)
          if (below(path, from) && path != from && l->also.insert(rebased(path, from, to)).second) {
            l->contested = true;
            l->history += " platform wrote it in a folder whose refused move to \"" + to + "\" may still go through;";
          }
      }
    } else if (by == side::local && l->path == path) {
      // A file the model still places where the user writes it (a conflict copy made since, one
      // deleted there and written again) in a folder the platform moved, that move not yet here.
      follow_platform_folder_moves(*l, path);
    }
    l->contents.push_back(md5);
    l->platform_moved_older.clear();
    if (md5 != empty_md5()) owners[md5].insert(l->id);
    (by == side::local ? l->kept_local : l->kept_platform) = md5;
    l->deleted = false;
    l->changed = ++clock;
    l->history += std::string(" ") + side_name(by) + " wrote " + md5.substr(0, 8) + " at \"" + path + "\";";
    if (by == side::local) follow_put_back(*l);
  }
  // A copy of a content at a new place (a copied folder's file, a hard link): a file of its own.
  // `platform_held`: a copied folder's file whose content the platform held then.
  void copied(side by, const std::string& path, const std::string& md5, bool platform_held = false) {
    lineage& l = fresh(path);
    if (lineage* other = expected_at_except(path, l.id)) clash(l, *other);
    // As a file written there: a copy here into a folder the platform deleted, that deletion
    // still on its way, is kept in place or in the Trash.
    if (by == side::local && below_deleted_folder(path)) {
      l.contested = true;
      l.history += " local copied it into a folder whose platform deletion was on its way;";
    }
    l.changed = ++clock;
    l.contents.push_back(md5);
    if (md5 != empty_md5()) owners[md5].insert(l.id);
    (by == side::local ? l.kept_local : l.kept_platform) = md5;
    if (by == side::local && platform_held) l.copied_platform_content = md5;
    l.history += std::string(" ") + side_name(by) + " copied " + md5.substr(0, 8) + " to \"" + path + "\"" +
                 (by == side::local && platform_held ? " (a content the platform held)" : "") + ";";
    if (by == side::local) follow_platform_folder_moves(l, path);
    if (by == side::local) follow_put_back(l);
  }
  // The platform brought a deleted file back from its bin at `path`.
  void restored(const std::string& path, const std::string& md5) {
    lineage* l = owner(md5, path);
    if (l && !l->deleted && l->last() == md5 && l->path == path) {
      // The model still places its last content there (the engine took it to the bin settling a
      // race): the same file is back, and what either side writes there next acts on it.
      l->contested = true;
      l->kept_platform = md5;
      l->changed = ++clock;
      l->history += " platform restored it from the bin at its place;";
      return;
    }
    if (l && !l->deleted && (l->last() == md5 || l->path != path)) {
      // The file lives on elsewhere (a local move is a deletion and a new file there): the
      // restored one, with its last content or an older one, is a copy. It carries the platform's
      // edit it brings back: the file need not keep that too.
      copied(side::platform, path, md5);
      if (l->kept_platform == md5) l->kept_platform.clear();
      return;
    }
    if (!l) {
      wrote(side::platform, path, "", md5);
      return;
    }
    // The user moved the file after the platform deleted it, unseen: the engine keeps the moved
    // file as a new one, and the restored one is a copy of its own beside it.
    if (l->deleted && l->path != path && l->platform_deleted > 0 && !l->left.empty() &&
        l->left.back().first > l->platform_deleted) {
      copied(side::platform, path, md5);
      return;
    }
    // The engine downloads the restored file as a platform change, whatever the disk holds: a
    // local edit made before it races that download (it becomes a conflict copy).
    l->contested = true;
    // A content an edit of the file already followed: the bin gives an old content back, not a
    // new edit, and that later edit may replace it again (it stays among the platform's versions).
    const bool older = l->last() != md5 && std::find(l->contents.begin(), l->contents.end(), md5) != l->contents.end();
    l->also.insert(l->path);
    l->path = path;
    l->deleted = false;
    l->contents.push_back(md5);
    l->platform_moved_older.clear();
    if (!older) l->kept_platform = md5;
    if (lineage* other = expected_at_except(path, l->id)) clash(*l, *other);
    clash_with_other_compositions(*l);
    l->history += " platform restored it from the bin at \"" + path + "\";";
    // Brought back into a folder the user deleted, that deletion still on its way: the deletion
    // takes it to the platform's bin again, as it takes a file the platform writes there.
    if (below_deleted_folder(path)) {
      l->platform_write_may_go = true;
      l->history += " in a folder whose local deletion was on its way;";
    }
  }
  // A side moved the file at `from` (holding `md5` there) to `to`.
  void moved(side by, const std::string& from, const std::string& md5, const std::string& to) {
    bool informed = false;
    lineage* l = touched(by, md5, from, &informed);
    // The platform moves an empty file the user wrote over here, that write not yet gone up (or
    // the user one the platform wrote over, that write not yet come down): the move is of that
    // file, as for any other content it held.
    if (!l && md5 == empty_md5()) l = held_empty_before(by, from);
    // An empty file at a place a race allows it, the model holding it at another (the platform
    // renamed and deleted it unseen, the engine sent it again here): the move is of that file.
    if (!l && md5 == empty_md5())
      for (auto& [id, candidate] : lineages)
        if (!candidate.deleted && candidate.last() == md5 && candidate.contested && candidate.also.count(from) &&
            !expected_at(from))
          l = &candidate;
    // An empty file the other side moved away unseen: the one this side moves from the old place,
    // as for any other content (an empty file is followed by its place alone).
    if (!l && md5 == empty_md5() && !expected_at(from))
      for (auto& [id, candidate] : lineages)
        if (!candidate.deleted && candidate.last() == md5 && !candidate.left.empty() &&
            candidate.left.back().second == from) {
          l = &candidate;
          l->changed = ++clock;
          l->contested = true;
          l->also.insert(from);
          l->history += std::string(" ") + side_name(by) + " moved it from the place the other side moved it from, unseen;";
          break;
        }
    // An empty conflict copy, followed by its place alone: once moved, a file of its own.
    if (!l && md5 == empty_md5() && original_of_conflict_copy(from) && match({from, md5})) {
      l = &fresh(from);
      l->contents.push_back(md5);
      l->history = " an empty conflict copy at \"" + from + "\";";
    }
    // An empty file held deleted whose records the engine lost: it may have sent it up again from
    // the disk, and the platform moves that file (touched() finds any other content so).
    if (!l && by == side::platform && md5 == empty_md5())
      if (lineage* back = deleted_empty_at(from); back && back->forgotten) {
        l = back;
        l->changed = ++clock;
        l->contested = true;
        l->also.insert(from);
        l->history += " platform moved it after its deletion, the engine's records of it lost;";
      }
    if (!l) return;
    // A move or rename here (a case-only one too) is sent as a new file and the deletion of the
    // old name: a platform edit it never saw goes to the platform's bin with that deletion.
    if (by == side::local && !informed && !l->kept_platform.empty()) {
      l->platform_write_may_go = true;
      l->history += " its move here may take the platform's edit to the bin;";
    }
    // The platform moved a file whose place the user gave to another file unseen (a file moved
    // over it, or deleted and written again): the engine knows that place by the platform's file,
    // so the user's file may follow the move, and a later platform write there saw its content.
    if (by == side::platform)
      for (auto& [id, other] : lineages)
        if (id != l->id && !other.deleted && other.path == from) {
          other.contested = true;
          other.also.insert(to);
          other.history += " platform moved the file it replaced to \"" + to + "\";";
        }
    // The platform moved it into a folder the user deleted, that deletion still on its way: the
    // deletion takes the folder with it to the platform's bin, as it takes a file written there.
    if (by == side::platform && below_deleted_folder(to)) {
      l->contested = true;
      l->platform_write_may_go = true;
      l->history += " platform moved it into a folder whose local deletion was on its way;";
    }
    l->changed = ++clock;
    if (by == side::platform) l->platform_moved_older = md5 != l->last() ? md5 : std::string();
    l->left.emplace_back(clock, from);
    if (l->contested) l->also.insert(l->path);
    l->also.insert(from);
    if (!l->contested) l->also.clear();
    l->path = to;
    if (by == side::local) follow_platform_folder_moves(*l, to);
    if (lineage* other = expected_at_except(to, l->id)) {
      clash(*l, *other);
    } else if (by == side::local) {
      // Moved here over a file whose platform version the user never saw: the engine sends the
      // move as an edit of that file, which the platform's version then races.
      for (auto& [id, other] : lineages)
        if (id != l->id && other.deleted && other.path == to && other.contested && other.platform_write_may_go &&
            !other.kept_platform.empty()) {
          clash(*l, other);
          break;
        }
    }
    // Moved here over a file the platform had moved away from `to` unseen: the engine, missing
    // the move (stopped before it saw it), finds that place's content changed and may take it
    // for an edit of the platform's file, which it carries to that file's new place.
    if (by == side::local)
      for (auto& [id, other] : lineages)
        if (id != l->id && other.path != to && other.contested && other.also.count(to) && !other.left.empty() &&
            other.left.back().second == to) {
          l->contested = true;
          l->also.insert(other.path);
          l->history += " moved over a file the platform had moved to \"" + other.path + "\", unseen;";
        }
    if (by == side::platform) clash_with_other_compositions(*l);
    l->history += std::string(" ") + side_name(by) + " moved it to \"" + to + "\";";
    // Moved by the platform into a folder the user moved here, that move still on its way: the
    // move takes it along, as it takes a new file.
    if (by == side::platform) {
      const std::string followed = after_local_folder_moves(to);
      if (followed != to) {
        l->contested = true;
        l->also.insert(followed);
        l->history += " its new folder the user moved to \"" + parent(followed) + "\", the move on its way;";
        follow_into_deleted_folder(*l, followed);
      }
    }
    if (by == side::local) follow_put_back(*l);
  }
  // A side deleted the file at `path` (holding `md5` there).
  void deleted(side by, const std::string& path, const std::string& md5) {
    bool informed = false;
    lineage* l = touched(by, md5, path, &informed);
    // An empty file the user deletes here after the platform wrote it anew, that write not yet
    // come down: the deletion is of that file, as for any other content it held.
    if (!l && by == side::local && md5 == empty_md5()) l = held_empty_before(by, path);
    if (!l) return;
    if (informed) l->kept_local.clear(), l->kept_platform.clear();
    take(by, *l);
  }
  // The platform deleted the file at `path` (just recorded) while this side may not read it (its
  // rights, or a folder's above it, taken): the engine cannot tell it unchanged, so it keeps it
  // and sends it again once it can read it, as a file changed here; or it reads it in time and
  // the deletion wins. Its content stays in either case: current, or in the Trash. That content
  // is `held`, what the file held when its rights went ("" when unknown: its last one), which is
  // not always its last one: the engine may have set the user's edit aside as a conflict copy
  // and brought the platform's version here before, or the platform written a version since
  // that never came down. A local edit still to be kept comes first.
  void deleted_while_unreadable_here(const std::string& path, const std::string& held = "") {
    lineage* l = nullptr;
    for (auto& [id, candidate] : lineages)
      if (candidate.deleted && candidate.path == path && (!l || candidate.changed > l->changed)) l = &candidate;
    if (!l) return;
    // What lies here may be the user's own file, which this one met at its place and never
    // replaced here: that file keeps its content, and its own later edits replace it.
    if (!held.empty() && std::find(l->contents.begin(), l->contents.end(), held) == l->contents.end())
      if (const lineage* here = owner(held, path); here && here != l && !here->deleted) return;
    l->contested = true;
    const std::string content = held.empty() ? l->last() : held;
    if (l->kept_local.empty() && content != empty_md5()) l->kept_local = content;
    l->history += " it was unreadable here then, holding " + content.substr(0, 8) + ";";
  }
  // The engine stopped and lost its feed position while a file the platform deleted still lay
  // here (at `path`, holding `md5`): it had not handled that deletion. Its first synchronisation,
  // from nothing, finds the file here and not on the platform and sends it up again.
  // True when it was such a file.
  bool kept_when_feed_position_lost(const std::string& path, const std::string& md5) {
    if (lineage* live = expected_at(path); live && live->last() == md5) return false;
    lineage* l = md5 == empty_md5() ? deleted_empty_at(path) : owner(md5, path);
    if (!l || !l->deleted || !l->deleted_by_platform || l->path != path) return false;
    l->contested = true;
    l->history += " its deletion had not come down when the engine lost its feed position;";
    return true;
  }
  // An editor saved the file at `path` by writing its new content (just recorded) to
  // `temporary` and renaming that over it.
  void saved_through(const std::string& path, const std::string& temporary) {
    if (lineage* l = expected_at(path)) l->saved_through.emplace_back(clock, temporary);
  }
  // The user took the rights of the file at `path`, holding `held`, whose deletion by the
  // platform had not come down yet: handling it now, the engine finds the file unreadable, as
  // above, and keeps it here (where it is, or set aside), or it read it in time and the deletion
  // won. Its content stays in either case: current, or in the Trash.
  void unreadable_before_its_deletion_came(const std::string& path, const std::string& held) {
    if (held.empty()) return;
    lineage* l = owner(held, path);
    if (!l || !l->deleted) return;
    l->contested = true;
    l->also.insert(path);
    if (l->kept_local.empty() && held != empty_md5()) l->kept_local = held;
    l->history += " it was made unreadable here before its deletion came, holding " + held.substr(0, 8) + ";";
  }
  // The platform moved the file now at `to` (just recorded) from `from`, a place this side may
  // not read (its rights, or a folder's above it, taken): the engine cannot move it there. It
  // brings the file to its new place from the platform, and finds the one at the old place, once
  // it can read it, as a file of its own, which it sends again: the file may stay there too.
  void moved_while_unreadable_here(const std::string& from, const std::string& to) {
    lineage* l = expected_at(to);
    if (!l) return;
    l->contested = l->left_unreadable = true;
    l->also.insert(from);
    l->history += " it was unreadable here at \"" + from + "\" then;";
  }
  // The engine lost what it had recorded since `since` (a kill during its work, a power cut):
  // what it settled again from older records may race, as a change of both sides does.
  void forgot_since(std::uint64_t since, const std::string& why) {
    for (auto& [id, l] : lineages)
      if (l.changed > since) {
        l.contested = l.forgotten = true;
        // A move it had not recorded: from its older records the engine may find the file at
        // the old place as well as at the new one (a first synchronisation keeps both). A
        // platform move not yet carried out here left the file at its old name on the disk, and
        // the user's folder moves since took it along.
        for (const auto& [when, place] : l.left)
          if (when > since) {
            l.also.insert(place);
            l.also.insert(after_local_folder_moves_since(when, place));
          }
        // A temporary it sent as a file of its own before the save's rename, its records of
        // that lost: the platform's copy of it is a file it never knew, and comes back here.
        for (const auto& [when, place] : l.saved_through)
          if (when > since) l.also.insert(place);
        if (l.deleted) l.also.insert(l.carried_if_forgotten.begin(), l.carried_if_forgotten.end());
        // A platform deletion it had carried out here, then the platform's write bringing the
        // file back: finding the file missing here, its older records take that for the user's
        // deletion, which sent up takes the platform's write to its bin.
        if (!l.deleted && l.platform_deleted > since) l.platform_write_may_go = true;
        if (l.kept_local.empty() && !l.deleted && !l.contents.empty()) {
          // Its last content is kept where it is; earlier ones may come back beside it.
        }
        l.history += " " + why + ";";
      }
    // A file written at the place another one left since: from its older records the engine
    // may take it for the one that left and carry it to that file's place (or set it aside
    // beside it).
    for (auto& [id, l] : lineages) {
      if (l.changed <= since || l.deleted) continue;
      for (const auto& [other_id, other] : lineages)
        if (other_id != id && !other.deleted &&
            std::any_of(other.left.begin(), other.left.end(),
                        [&](const auto& e) { return e.first > since && e.second == l.path; }))
          l.also.insert(other.path);
    }
    for (auto& [path, f] : folders)
      if (f.changed > since) f.contested = true;
    // A folder move it had not recorded: it may find the folder at the old place too.
    for (const auto& [when, place] : folders_left)
      if (when > since) {
        folder_entry& f = folders[place];
        if (f.changed == 0) f.deleted = true;
        f.contested = true;
      }
    // A folder move of the user's it had sent: the feed brings it again, which the older records
    // take for the platform's; finding the new place taken (by the folder itself), the engine
    // may set the folder aside under its conflict name with what it holds.
    for (const auto& [when, from, place] : local_folders_moved_to)
      if (when > since) set_aside_here.insert(place);
  }
  std::uint64_t now() const { return clock; }
  // The engine lost its records since `since` while it was stopped (a power cut, its feed
  // position): it settles again at its next start what changed since, as both sides then hold
  // it, a change made while it was down included. Losing its feed position, it begins a first
  // synchronisation from those records.
  void lost_records(std::uint64_t since, const std::string& why, bool first_sync = false) {
    lost.emplace_back(since, why);
    if (first_sync) first_sync_since = since;
  }
  // The engine starts; `first_sync_over` false: its store says its first synchronisation had not
  // ended, so it starts that again from nothing.
  void started(bool first_sync_over) {
    if (!first_sync_over)
      lost.emplace_back(first_sync_since, "the engine's first synchronisation had not ended: it ran again");
    for (const auto& [since, why] : lost) forgot_since(since, why);
    lost.clear();
  }
  // The user rewrote the file at `path` in place, `md5` its new content: truncated first, it was
  // empty until the write, and the engine may have read it so and sent the empty content up.
  void rewritten_in_place(const std::string& path, const std::string& md5) {
    if (md5 == empty_md5()) return;
    lineage* l = owner(md5, path);
    if (!l || l->last() != md5) return;
    l->contents.insert(l->contents.end() - 1, empty_md5());
  }
  // A file a writer holds open: the engine may read it half written.
  void torn(const std::string& path) {
    if (lineage* l = expected_at(path)) l->torn = l->contested = true;
  }
  // A side made a folder.
  void made_folder(side by, const std::string& made) {
    std::string path = made;
    // A folder made here in a folder the platform moved away, that move not yet here: the
    // engine's move of the local folder takes it along. Where a folder holds the old place again
    // (the platform made one there, or the engine kept the old one having lost its records of the
    // move), the user may have made it in either: it may end at either place.
    bool sure = true;
    if (by == side::local) {
      const std::string followed = after_folder_moves(platform_folder_moves, made, &sure);
      const auto into = folders.find(parent(followed));
      if (followed != made && into != folders.end() && !into->second.deleted) {
        folders[made].contested = true;
        path = followed;
      } else {
        sure = true;
      }
    }
    if (by == side::local) follow_put_back_folder(path);
    // Made here in a folder whose platform deletion was on its way: that deletion, when it
    // comes down, sends it to the Trash as new here, or the engine keeps it in place.
    const bool in_deleted = below_deleted_folder(path);
    const auto existing = folders.find(path);
    const bool platform_holds_it = existing != folders.end() && !existing->second.deleted;
    auto& f = folders[path];
    f.changed = ++clock;
    if (!sure) f.contested = true;
    if (f.deleted || in_deleted) f.contested = true;  // a deleted folder of that name may still be in flight
    f.made_over_platform_deletion = by == side::local && f.deleted && f.deleted_after_platform;
    f.made_before_platform_folder_came = by == side::local && platform_holds_it;
    if (by == side::platform) f.platform_deleted = f.deleted_after_platform = false;
    f.deleted = false;
    if (lineage* l = expected_at(path)) {
      l->contested = true;
      f.contested = true;
    }
    // A new platform folder in a folder the user moved here, that move still on its way: the
    // move takes it along, as it takes a new file.
    if (by == side::platform) {
      const std::string followed = after_local_folder_moves(path);
      if (followed != path) {
        f.contested = true;
        auto& there = folders[followed];
        there.changed = clock;
        there.contested = true;
        there.deleted = false;
      }
    }
  }
  // A side moved the folder `from` to `to`; `seen` holds the files below `from` as that side saw
  // them (path -> MD5), `seen_folders` (when given) the folders there.
  void moved_folder(side by, const std::string& from, const std::string& to, const std::map<std::string, std::string>& seen,
                    const std::set<std::string>* seen_folders = nullptr) {
    // The user moved a folder onto the place of a folder it deleted: stopped before either
    // reaches the platform, the engine's start comparison, which goes by path, takes the move for
    // changes of the deleted folder and the deletion of the moved one, and what the platform made
    // below the moved folder unseen here may go to the bin with it.
    const auto onto = folders.find(to);
    const bool onto_deleted = by == side::local && seen_folders && onto != folders.end() && onto->second.deleted;
    // The user moved a folder onto the place the platform moved one of its folders to, that move
    // unseen here: handling it, the engine may set the user's folder aside under its conflict
    // name, with what it holds.
    const bool onto_platform_move =
        by == side::local && onto != folders.end() && !onto->second.deleted &&
        std::any_of(platform_folder_moves.begin(), platform_folder_moves.end(), [&](const auto& m) { return m.second == to; });
    if (onto_platform_move) set_aside_here.insert(to);
    (by == side::local ? local_folder_moves : platform_folder_moves).emplace_back(from, to);
    // The other side moved the folder away unseen: the engine may settle it at either new place.
    if (auto f = folders.find(from); f == folders.end() || f->second.deleted) {
      const auto earlier = std::find_if(folder_moves.rbegin(), folder_moves.rend(), [&](const auto& m) { return m.first == from; });
      if (earlier != folder_moves.rend()) {
        std::vector<std::string> there;
        for (auto& [path, e] : folders)
          if (!e.deleted && below(path, earlier->second)) there.push_back(path);
        for (const std::string& path : there) {
          folders[path].contested = true;
          folder_entry& here = folders[rebased(path, earlier->second, to)];
          here.changed = ++clock;
          here.contested = true;
          here.deleted = false;
        }
      }
    }
    folder_moves.emplace_back(from, to);
    // A place a race allows below the moved folder: a file there moves with it.
    for (auto& [id, l] : lineages) {
      std::vector<std::string> along;
      for (const std::string& place : l.also)
        if (below(place, from) && place != from) along.push_back(rebased(place, from, to));
      // So does a file held deleted whose content the engine may keep at its place (a deletion
      // raced by an edit here), which the loop below leaves alone.
      if (l.deleted && l.contested && below(l.path, from) && l.path != from) along.push_back(rebased(l.path, from, to));
      l.also.insert(along.begin(), along.end());
    }
    // A live folder at the destination is one the user made here, which the platform never saw
    // (it refuses a taken name): the engine may set it aside with what it holds.
    if (by == side::platform)
      if (auto at = folders.find(to); at != folders.end() && !at->second.deleted) {
        set_aside_here.insert(to);
        for (auto& [path, f] : folders)
          if (below(path, to)) f.contested = true;
        for (auto& [id, l] : lineages)
          if (!l.deleted && below(l.path, to)) {
            l.contested = true;
            l.history += " platform moved a folder onto its folder made here, unseen;";
          }
      }
    bool unseen = false;
    for (auto& [id, l] : lineages) {
      if (by == side::platform && l.deleted && below(l.path, from))
        l.carried_if_forgotten.insert(rebased(l.path, from, to));
      if (l.deleted || !below(l.path, from)) continue;
      const auto s = seen.find(l.path);
      const bool informed = s != seen.end() && (s->second == l.last() || l.last() == empty_md5());
      const std::string old = l.path;
      l.path = rebased(l.path, from, to);
      l.changed = ++clock;
      l.left.emplace_back(clock, old);
      if (!informed) {
        // A change of the other side this one never saw: it may stay at the old place.
        l.contested = true;
        l.also.insert(old);
        if (onto_deleted) l.platform_write_may_go = true;
        unseen = true;
      }
      l.history += std::string(" ") + side_name(by) + " moved its folder \"" + from + "\" to \"" + to + "\";";
      if (onto_platform_move) {
        l.contested = true;
        l.history += " onto the place of a platform folder's move, unseen;";
      }
    }
    // Files the side saw below the folder that the model places elsewhere (the other side moved
    // them unseen) may follow the folder.
    for (const auto& [path, md5] : seen) {
      lineage* l = owner(md5, path);
      // An empty file is followed by its place, a deleted one too, and one this side's move
      // there did not see the other side move away.
      if (!l && md5 == empty_md5()) l = deleted_empty_at(path);
      if (!l && md5 == empty_md5())
        for (auto& [id, candidate] : lineages)
          if (!candidate.deleted && candidate.last() == md5 && !candidate.left.empty() &&
              candidate.left.back().second == path) {
            l = &candidate;
            break;
          }
      if (l && !l->deleted && !below(l->path, to)) {
        l->contested = true;
        l->also.insert(rebased(path, from, to));
        unseen = true;
      } else if (l && l->deleted && by == side::local) {
        // The platform deleted it unseen: the user's move keeps it, and the folder is sent again
        // with its content where the engine saw the deletion too late.
        l->contested = true;
        l->also.insert(rebased(path, from, to));
        l->history += " local moved its folder \"" + from + "\" to \"" + to + "\" after its deletion, unseen;";
        unseen = true;
      } else if (l && l->deleted && l->forgotten && by == side::platform) {
        // Its deletion here and the engine's records of it lost: the engine may bring the
        // platform's file back, which the platform's folder move takes along.
        l->also.insert(rebased(path, from, to));
        l->history += " platform moved its folder \"" + from + "\" to \"" + to + "\" after its forgotten deletion;";
      }
    }
    std::map<std::string, folder_entry> moved;
    std::vector<std::string> left_places;
    for (auto it = folders.begin(); it != folders.end();) {
      // A folder whose deletion raced a change of the other side may still be there (the engine
      // brought it back), and the moved folder itself was there for the side that moved it (the
      // other side's deletion unseen): it may be at the new place.
      const bool maybe = it->second.deleted && (it->second.contested || it->first == from);
      if (below(it->first, from) && maybe) {
        folder_entry& there = moved[rebased(it->first, from, to)];
        there = it->second;
        there.contested = true;
        ++it;
      } else if (below(it->first, from) && !it->second.deleted) {
        moved[rebased(it->first, from, to)] = it->second;
        if (onto_deleted && !seen_folders->count(it->first)) moved[rebased(it->first, from, to)].contested = true;
        left_places.push_back(it->first);
        if (unseen) {
          it->second.deleted = true;
          it->second.contested = true;  // the other side may still make it there
          ++it;
        } else {
          it = folders.erase(it);
        }
      } else {
        ++it;
      }
    }
    for (auto& [path, e] : moved) {
      folder_entry& slot = folders[path];
      slot.changed = ++clock;
      slot.contested = slot.contested || e.contested || unseen || (onto_platform_move && path != to);
      // The platform moved a folder the user deleted, that deletion still on its way: the engine
      // deletes the platform's folder where it now is (renamed under its parent), and what the
      // platform makes in it may go to the bin with it.
      slot.deleted = by == side::platform && e.deleted;
    }
    for (const std::string& place : left_places) folders_left.emplace_back(clock, place);
    if (by == side::local) local_folders_moved_to.emplace_back(clock, from, to);
    if (by == side::local) {
      for (auto& [id, l] : lineages)
        if (!l.deleted && below(l.path, to)) follow_put_back(l);
      std::vector<std::string> inside;
      for (const auto& [path, e] : folders)
        if (!e.deleted && below(path, to)) inside.push_back(path);
      for (const std::string& path : inside) follow_put_back_folder(path);
    }
  }
  // A side deleted the folder `path`; `seen` as for moved_folder.
  void deleted_folder(side by, const std::string& path, const std::map<std::string, std::string>& seen) {
    bool unseen = false;
    // The platform moved the folder away, that move not yet here: the user's deletion reaches the
    // platform's folder by its id where it now is, and what the platform holds there that the
    // user never saw races it (it may go to the platform's bin with the folder).
    if (by == side::local) {
      const std::string there = platform_place_of(path);
      if (there != path) {
        for (auto& [id, l] : lineages) {
          if (l.deleted || !below(l.path, there)) continue;
          l.changed = ++clock;
          l.contested = true;
          l.platform_write_may_go = true;
          l.history += " local deleted its folder at \"" + path + "\" before the platform's move of it came down;";
        }
        for (auto& [p, e] : folders)
          if (below(p, there)) {
            e.changed = ++clock;
            e.deleted = true;
            e.contested = true;
          }
      }
    }
    for (auto& [id, l] : lineages) {
      if (l.deleted || !below(l.path, path)) continue;
      // A file at the folder's own place (the user replaced it by the folder) is not in it.
      if (by == side::platform && l.path == path) continue;
      const auto s = seen.find(l.path);
      const bool informed = s != seen.end() && s->second == l.last();
      l.changed = ++clock;
      if (informed) {
        l.kept_local.clear();
        l.kept_platform.clear();
        take(by, l);
        continue;
      }
      // A change of the other side this one never saw: it races the deletion.
      unseen = true;
      l.contested = true;
      if (by == side::local) l.platform_write_may_go = true;
      l.history += std::string(" ") + side_name(by) + " deleted its folder \"" + path + "\" unseen;";
      // The side saw its last content under the name it had before the other side renamed it:
      // that content, deleted with the folder, need not be kept for this side.
      // So does its own content it saw at the file's place, the other side having written the
      // file elsewhere since, and its own edit that the engine set aside as a conflict copy in
      // that folder.
      for (const auto& [p, md5] : seen) {
        std::string& kept = by == side::local ? l.kept_local : l.kept_platform;
        const auto original = original_of_conflict_copy(p);
        const bool its_copy = original && (*original == l.path || l.also.count(*original));
        if ((md5 == l.last() || p == l.path || its_copy) && kept == md5 && below(p, path)) kept.clear();
      }
      if (by == side::local && l.kept_local.empty() && !l.kept_platform.empty()) {
        // Only a platform write was unseen: the local deletion may take it.
      }
      // The platform's own write, which the user moved to a place the platform never saw it at:
      // the engine keeps the moved file here as a local change, in place or in the Trash.
      if (by == side::platform && !l.kept_platform.empty() && l.kept_platform == l.last() && !l.left.empty() &&
          (l.kept_local.empty() || l.kept_local == l.kept_platform)) {
        l.kept_local = l.kept_platform;
        l.kept_platform.clear();
      }
    }
    for (const auto& [p, md5] : seen) {
      lineage* l = owner(md5, p);
      if (l && l->deleted && by == side::local && l->kept_local == md5) {
        // The platform deleted it unseen and the engine kept the user's edit here: the user
        // deleted that edit with the folder.
        l->kept_local.clear();
        l->history += " local deleted its folder \"" + path + "\" with it;";
        continue;
      }
      if (l && !l->deleted && !below(l->path, path)) {
        // The side saw it here, the model places it elsewhere: the other side moved it unseen.
        // The content this side saw and deleted with the folder need not be kept for it (a
        // file only the disk held goes with the folder).
        l->contested = true;
        if (by == side::local) l->platform_write_may_go = true;
        std::string& kept = by == side::local ? l->kept_local : l->kept_platform;
        if (kept == md5) kept.clear();
        unseen = true;
      }
    }
    for (auto& [p, e] : folders)
      if (below(p, path)) {
        if (by == side::local && e.deleted && e.platform_deleted) e.deleted_after_platform = true;
        if (by == side::platform) e.platform_deleted = true, e.deleted_after_platform = false;
        e.changed = ++clock;
        e.deleted = true;
        e.contested = e.contested || unseen || (by == side::platform && made_before_platform_folder_came(p, path));
      }
    // A platform file the user's folder move, on its way, carries into the deleted folder: the
    // deletion, sent after that move, takes the platform's folder with the file to the bin.
    if (by == side::local)
      for (auto& [id, l] : lineages)
        if (!l.deleted && !below(l.path, path)) {
          const std::string followed = after_local_folder_moves(l.path);
          if (followed != l.path && below(followed, path)) follow_into_deleted_folder(l, followed);
        }
  }

  // The platform refuses the user's move of a folder it shares read-only (`from` to `to`, just
  // recorded): the engine puts the folder back, with what the user put into it meanwhile. Either
  // place may hold it at the end (the rights may come back before the move is handled).
  void folder_move_refused(const std::string& from, const std::string& to) {
    put_back.emplace_back(to, from);
    for (auto& [id, l] : lineages)
      if (!l.deleted && below(l.path, to)) follow_put_back(l);
    std::vector<std::string> moved;
    for (auto& [path, f] : folders)
      if (!f.deleted && below(path, to)) moved.push_back(path);
    for (const std::string& path : moved) follow_put_back_folder(path);
    // The user deleted it at its new place since (alone or with a folder above): that deletion
    // reaches the platform's folder at its old place, which refuses it too, and the engine brings
    // the folder back there with the platform's files.
    const auto at = folders.find(to);
    const auto moved_at = std::find_if(local_folders_moved_to.rbegin(), local_folders_moved_to.rend(),
                                       [&](const auto& m) { return std::get<2>(m) == to; });
    if (at != folders.end() && at->second.deleted && moved_at != local_folders_moved_to.rend())
      folder_deletion_refused(to, std::get<0>(*moved_at), from);
  }
  // The platform shares read-only the folder at `path` (its place there) that the user moved
  // away here, that move not yet on the platform: the platform may refuse it as above. Returns
  // the moves concerned (from, to).
  std::vector<std::pair<std::string, std::string>> shared_read_only_before_move(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> refused;
    for (const auto& [from, to] : local_folder_moves) {
      const auto f = folders.find(from);
      if (from == path && (f == folders.end() || f->second.deleted)) refused.emplace_back(from, to);
    }
    for (const auto& [from, to] : refused) folder_move_refused(from, to);
    return refused;
  }
  // A file the user moved out of, into or within a folder the platform shares read-only (from
  // `from` to `to`, just recorded): the platform may refuse its new place, and the engine keeps
  // or brings back the platform's file at the old one.
  void file_move_refused(const std::string& from, const std::string& to) {
    for (auto& [id, l] : lineages)
      if (!l.deleted && l.path == to) {
        l.contested = true;
        l.also.insert(from);
        l.history += " the platform may refuse its move in a read-only share;";
      }
  }
  // The user copied the folder `from` to `to` here (its files recorded as copies): the copy takes
  // the folder's marker along.
  void copied_folder(const std::string& from, const std::string& to) { folder_copies.emplace_back(from, to); }
  // The platform refuses the user's deletion of a folder it shares read-only (recorded after
  // `since`): the engine brings the platform's folder back with its files, where the platform
  // holds it (`at`: the user's renames unsent, or the platform's own move, put it elsewhere).
  void folder_deletion_refused(const std::string& path, std::uint64_t since, const std::string& at = {}) {
    const std::string there = at.empty() ? path : at;
    for (auto& [id, l] : lineages)
      if (l.deleted && l.changed > since && below(l.path, path)) {
        l.contested = true;
        if (there != path) l.also.insert(rebased(l.path, path, there));
        l.history += " the platform refused the deletion of its folder at \"" + there + "\", the engine may bring it back;";
      }
    std::vector<std::string> back;
    for (auto& [p, f] : folders)
      if (f.deleted && f.changed > since && below(p, path)) {
        f.contested = true;
        if (there != path) back.push_back(rebased(p, path, there));
      }
    for (const std::string& p : back)
      if (folders.find(p) == folders.end()) folders[p] = folder_entry{true, true, ++clock};
    // A copy the user made of it here took its marker along: the engine may take that copy and
    // this deletion for a move of the folder, which the platform refuses too, and put the folder
    // back at its place with the copy's files.
    for (const auto& [from, to] : folder_copies) {
      if (from != path) continue;
      for (auto& [id, l] : lineages)
        if (!l.deleted && below(l.path, to)) {
          l.contested = true;
          l.also.insert(rebased(l.path, to, there));
          l.history += " in a copy of \"" + path + "\", whose deletion the platform refused: it may be put back there;";
        }
      for (auto& [p, f] : folders)
        if (!f.deleted && below(p, to)) f.contested = true;
    }
  }

  // --- the end -------------------------------------------------------------------------------
  // What the end state breaks of the model. `current`: the files every side agrees on; `folders`
  // the folders; `trash`: the MD5s in the Trash; `apart`: paths left out of the comparison;
  // `on_platform`: the MD5s the platform holds (its files' versions, its bin's too).
  std::vector<std::string> check(const std::vector<occurrence>& current, const std::set<std::string>& current_folders,
                                 const std::set<std::string>& trash, const std::set<std::string>& apart,
                                 const std::set<std::string>& on_platform = {}) const {
    std::vector<std::string> faults;
    const auto left_out = [&](const std::string& path) {
      for (const auto& a : apart)
        if (below(path, a)) return true;
      return false;
    };
    std::map<int, std::vector<occurrence>> of;  // lineage -> its occurrences
    std::vector<occurrence> unknown;
    std::set<std::string> allowed_folders;
    for (const occurrence& o : current) {
      const lineage* l = match(o);
      if (!l) {
        unknown.push_back(o);
        continue;
      }
      of[l->id].push_back(o);
    }
    for (const auto& [id, l] : lineages) {
      bool skipped = false;
      for (const std::string& p : places(l)) skipped = skipped || left_out(p);
      if (skipped) continue;
      const auto found = of.count(id) ? of.at(id) : std::vector<occurrence>{};
      const auto describe = [&](const std::string& what) {
        std::string text = what + " (file " + std::to_string(id) + ":" + l.history + ")";
        for (const auto& o : found) text += "\n      now at \"" + o.path + "\" with " + o.md5.substr(0, 8);
        return text;
      };
      if (!l.contested) {
        if (l.deleted) {
          if (!found.empty()) faults.push_back(describe("resurrected: a deletion that should win was undone"));
          continue;
        }
        int at_place = 0;
        for (const auto& o : found) {
          if (o.md5 != l.last()) {
            faults.push_back(describe("an older content is current at \"" + o.path + "\" (the last edit is " +
                                      l.last().substr(0, 8) + ")"));
          } else if (o.path != l.path) {
            faults.push_back(describe(original_of_conflict_copy(o.path) ? "an extra conflict copy at \"" + o.path + "\""
                                                                       : "misplaced at \"" + o.path + "\", expected at \"" +
                                                                             l.path + "\""));
          } else {
            ++at_place;
          }
        }
        if (at_place == 0) faults.push_back(describe("its last edit is not current at \"" + l.path + "\""));
        if (at_place > 1) faults.push_back(describe("duplicated"));
        continue;
      }
      // A race: each content at most once, each at an allowed place or a conflict copy of one.
      std::map<std::string, int> times;
      for (const auto& o : found) {
        if (++times[o.md5] == 2 && !l.forgotten && !l.left_unreadable)
          faults.push_back(describe("one content at two places"));
        if (!allowed(l, o.path)) faults.push_back(describe("misplaced at \"" + o.path + "\""));
        for (std::string f = parent(o.path); !f.empty(); f = parent(f)) allowed_folders.insert(f);
      }
      const auto current_or_trashed = [&](const std::string& md5, bool trash_counts) {
        if (times.count(md5)) return true;
        return trash_counts && trash.count(md5) > 0;
      };
      // A folder copy's file the user never edited: the engine may have taken it for the platform's
      // file it copies, whose later versions replace it there, and the content stays the platform's.
      const bool platform_keeps = l.kept_local == l.copied_platform_content && on_platform.count(l.kept_local) > 0;
      if (!l.kept_local.empty() && l.kept_local != empty_md5() && !platform_keeps &&
          !current_or_trashed(l.kept_local, true))
        faults.push_back(describe("the last local edit " + l.kept_local.substr(0, 8) +
                                  " is neither current nor in the Trash"));
      if (!l.kept_platform.empty() && l.kept_platform != empty_md5() && !l.platform_write_may_go &&
          !(l.kept_platform == l.put_back_under_local_edit && (times.count(l.kept_local) || l.put_back_under_users_file)) &&
          !current_or_trashed(l.kept_platform, false))
        faults.push_back(describe("the last platform edit " + l.kept_platform.substr(0, 8) + " is not current"));
    }
    for (const occurrence& o : unknown) {
      bool torn_here = false;
      for (const auto& [id, l] : lineages) torn_here = torn_here || (l.torn && allowed(l, o.path));
      if (torn_here || left_out(o.path)) continue;
      faults.push_back("\"" + o.path + "\" holds " + o.md5.substr(0, 8) +
                       ", a content nobody wrote there or one whose file was deleted (resurrected or duplicated)");
    }
    for (const auto& [path, e] : folders) {
      if (e.deleted || e.contested || left_out(path)) continue;
      if (!current_folders.count(path)) faults.push_back("the folder \"" + path + "\" is gone, nobody deleted it");
    }
    for (const auto& [path, e] : folders)
      if (!e.deleted || e.contested)
        for (std::string f = path; !f.empty(); f = parent(f)) allowed_folders.insert(f);
    for (const auto& [id, l] : lineages)
      if (!l.deleted || l.contested)
        for (const std::string& p : places(l))
          for (std::string f = parent(p); !f.empty(); f = parent(f)) allowed_folders.insert(f);
    const auto set_aside = [&](const std::string& f) {
      const std::string original = without_conflict_parts(f);
      return original != f && std::any_of(set_aside_here.begin(), set_aside_here.end(),
                                           [&](const std::string& here) { return below(original, here); });
    };
    for (const std::string& f : current_folders)
      if (!allowed_folders.count(f) && !set_aside(f))
        faults.push_back("the folder \"" + f + "\" exists, but it was deleted or moved and nothing keeps it");
    return faults;
  }

  std::map<int, lineage> lineages;
  std::map<std::string, folder_entry> folders;

 private:
  static std::string parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  // Where `path` ends when the user's folder moves the model knows of but the platform has not
  // applied yet (the moved folder no longer there for the model) take it along.
  std::string after_local_folder_moves(const std::string& path) const {
    return after_folder_moves(local_folder_moves, path);
  }
  // With `sure` given, one move whose old place holds a folder again (the platform made one there)
  // counts too: that folder may be the moved one, its move still waiting here. `sure` turns false
  // when the path followed such a move, or one whose old place the engine may have kept (a folder
  // move it lost its records of).
  std::string after_folder_moves(const std::vector<std::pair<std::string, std::string>>& moves,
                                 const std::string& path, bool* sure = nullptr) const {
    std::string followed = path;
    bool held_again_taken = false;
    for (int hops = 0; hops < 8; ++hops) {
      auto move = std::find_if(moves.rbegin(), moves.rend(), [&](const auto& m) {
        const auto f = folders.find(m.first);
        return below(followed, m.first) && followed != m.first && (f == folders.end() || f->second.deleted);
      });
      if (move == moves.rend() && sure && !held_again_taken) {
        held_again_taken = true;
        move = std::find_if(moves.rbegin(), moves.rend(),
                            [&](const auto& m) { return below(followed, m.first) && followed != m.first; });
      }
      if (move == moves.rend()) break;
      if (sure)
        if (const auto f = folders.find(move->first); f != folders.end() && (!f->second.deleted || f->second.contested))
          *sure = false;
      followed = rebased(followed, move->first, move->second);
    }
    return followed;
  }
  // Where `path` lies now when the user's folder moves after `when` took it along.
  std::string after_local_folder_moves_since(std::uint64_t when, const std::string& path) const {
    std::string at = path;
    for (const auto& [moved, from, to] : local_folders_moved_to)
      if (moved > when && below(at, from) && at != from) at = rebased(at, from, to);
    return at;
  }
  // Where the platform holds the folder at `path` here: the platform's folder moves not applied
  // here yet (the model no longer has the folder at its old place) take it along.
  std::string platform_place_of(const std::string& path) const {
    std::string at = path;
    for (int hops = 0; hops < 8; ++hops) {
      if (const auto f = folders.find(at); f != folders.end() && !f->second.deleted) break;
      const auto move = std::find_if(platform_folder_moves.rbegin(), platform_folder_moves.rend(),
                                     [&](const auto& m) { return below(at, m.first); });
      if (move == platform_folder_moves.rend()) break;
      at = rebased(at, move->first, move->second);
    }
    return at;
  }
  // A file the user wrote or moved to `path` in a folder the platform moved, that move not applied
  // here yet: the engine's move of the folder here takes it along.
  void follow_platform_folder_moves(lineage& l, const std::string& path) {
    bool sure = true;
    const std::string followed = after_folder_moves(platform_folder_moves, path, &sure);
    if (followed == path) return;
    l.contested = true;
    l.also.insert(followed);
    l.history += " the platform moved its folder to \"" + parent(followed) + "\", the move on its way here;";
  }
  // A platform file the user's folder move, on its way, carries to `followed`, which the user
  // deleted since: that deletion takes the platform's folder with the file to the bin.
  void follow_into_deleted_folder(lineage& l, const std::string& followed) {
    if (!below_deleted_folder(followed)) return;
    l.platform_write_may_go = true;
    l.history += " the user deleted that folder, the deletion on its way;";
  }
  bool below_folder_made_over_platform_deletion(const std::string& path) const {
    for (std::string f = parent(path); !f.empty(); f = parent(f))
      if (auto it = folders.find(f); it != folders.end() && !it->second.deleted && it->second.made_over_platform_deletion)
        return true;
    return false;
  }
  // `path` or a folder above it up to `top` was made here before the platform's folder of that
  // name came down.
  bool made_before_platform_folder_came(const std::string& path, const std::string& top) const {
    for (std::string f = path; below(f, top) && !f.empty(); f = parent(f))
      if (auto it = folders.find(f); it != folders.end() && it->second.made_before_platform_folder_came) return true;
    return false;
  }
  bool below_deleted_folder(const std::string& path) const {
    for (std::string f = parent(path); !f.empty(); f = parent(f))
      if (auto it = folders.find(f); it != folders.end() && it->second.deleted) return true;
    return false;
  }
  static std::set<std::string> places(const lineage& l) {
    std::set<std::string> p = l.also;
    p.insert(l.path);
    return p;
  }
  static bool allowed(const lineage& l, const std::string& path) {
    const auto p = places(l);
    if (p.count(path)) return true;
    const auto original = original_of_conflict_copy(path);
    if (original && p.count(*original)) return true;
    // Set aside by the other composition of its name, the copy is named after that one.
    if (original && std::any_of(p.begin(), p.end(), [&](const std::string& place) { return other_composition(place, *original); }))
      return true;
    // Raced, it may also be in a conflict copy of one of its folders: both sides held a folder
    // of that name that the engine's records did not join.
    return (l.contested || l.forgotten) && p.count(without_conflict_parts(path)) > 0;
  }
  // The lineage an end state's file belongs to: by content, the empty content by place.
  const lineage* match(const occurrence& o) const {
    if (o.md5 == empty_md5()) {
      // A live empty file expected at that very place first, as for any content below: another
      // file a race only allows there may hold the empty content among its older ones.
      for (const auto& [id, l] : lineages)
        if (!l.deleted && l.path == o.path && l.last() == o.md5) return &l;
      const lineage* best = nullptr;
      for (const auto& [id, l] : lineages)
        if (std::find(l.contents.begin(), l.contents.end(), o.md5) != l.contents.end() && allowed(l, o.path) &&
            (!best || (best->deleted && !l.deleted)))
          best = &l;
      return best;
    }
    auto it = owners.find(o.md5);
    if (it == owners.end() || it->second.empty()) return nullptr;
    // A file expected at that very place first: a conflict copy the user acted on is a file of
    // its own, though its content may also be an old one of the file it was copied from; and a
    // file restored from the bin where a race allows the original too is the restored one.
    // Of two there (a conflict copy moved back over the file it was split from, which still has
    // that content as its last), the one that must keep it.
    const lineage* here = nullptr;
    for (int id : it->second) {
      const lineage& l = lineages.at(id);
      if (l.deleted || l.path != o.path) continue;
      if (!here || (l.kept_local == o.md5 || l.kept_platform == o.md5)) here = &l;
      if (l.kept_local == o.md5 || l.kept_platform == o.md5) break;
    }
    if (here) return here;
    for (int id : it->second)
      if (places(lineages.at(id)).count(o.path)) return &lineages.at(id);
    for (int id : it->second)
      if (allowed(lineages.at(id), o.path)) return &lineages.at(id);
    return &lineages.at(*it->second.begin());
  }
  lineage& fresh(const std::string& path) {
    const int id = static_cast<int>(lineages.size()) + 1;
    lineage& l = lineages[id];
    l.id = id;
    l.path = path;
    return l;
  }
  lineage* expected_at_except(const std::string& path, int id) {
    for (auto& [other, l] : lineages)
      if (other != id && !l.deleted && l.path == path) return &l;
    return nullptr;
  }
  // Two files expected at one place: a conflict copy of one of them is due.
  static void clash(lineage& a, lineage& b) {
    a.contested = b.contested = true;
    a.history += " met another file at its place;";
    b.history += " met another file at its place;";
  }
  // A platform file at another composition of a file's name in its folder: the engine keeps one
  // composition here, and the content it sets aside is a conflict copy named after the other.
  void clash_with_other_compositions(lineage& l) {
    for (auto& [other, o] : lineages)
      if (other != l.id && !o.deleted && other_composition(o.path, l.path)) {
        l.contested = o.contested = true;
        l.history += " met another composition of its name;";
        o.history += " met another composition of its name;";
      }
  }
  // The lineage of the file a side acts on, marked contested when that side had not seen its
  // last change (another content, another place, or a deletion). A conflict copy acted on
  // becomes a file of its own.
  lineage* touched(side by, const std::string& md5, const std::string& path, bool* informed_out = nullptr) {
    lineage* l = owner(md5, path);
    if (!l) return nullptr;
    l->changed = ++clock;
    // A conflict copy the other side moved away unseen is still that copy at its old name.
    const bool left_here = std::any_of(l->left.begin(), l->left.end(), [&](const auto& e) { return e.second == path; });
    // A file at a place named like a conflict copy (the user moved it there) gets its own
    // conflict copy under a second suffix.
    const auto copy_of = original_of_conflict_copy(path);
    if (l->path != path && copy_of && (!original_of_conflict_copy(l->path) || *copy_of == l->path) && !left_here) {
      // The engine's conflict copy: from now on a file of its own.
      lineage& copy = fresh(path);
      copy.changed = l->changed;
      copy.contents.push_back(md5);
      copy.kept_local = md5;
      copy.history = " a conflict copy of file " + std::to_string(l->id) + ";";
      if (md5 != empty_md5()) {
        // The file keeps the content too when it is still its last one, or the one the
        // platform moved it with, unless it is deleted (the user moved this copy over it): a
        // later deletion there is of the copy.
        if ((l->last() != md5 && l->platform_moved_older != md5) || l->deleted) owners[md5].erase(l->id);
        owners[md5].insert(copy.id);
      }
      // The copy carries that content from now on: the file need not keep it too.
      if (l->kept_local == md5) l->kept_local.clear();
      if (l->kept_platform == md5) l->kept_platform.clear();
      // The side acts on the copy as it found it (the platform once the engine sent it): what it
      // writes there replaces that content, which stays an old version.
      if (informed_out) *informed_out = true;
      return &copy;
    }
    // Its last content at its place, or at another place a race allows it to be (the engine
    // kept it there): that side saw the other's last change.
    // Or at its place in a folder the engine set aside under its conflict name, where it sent it.
    const std::string plain = without_conflict_parts(path);
    const bool set_aside_with_it =
        plain != path && l->contested && (plain == l->path || l->also.count(plain)) &&
        std::any_of(set_aside_here.begin(), set_aside_here.end(), [&](const std::string& f) { return below(plain, f); });
    const bool informed = !l->deleted && md5 == l->last() &&
                          (path == l->path || (l->contested && l->also.count(path)) || set_aside_with_it);
    if (informed_out) *informed_out = informed;
    if (!informed) {
      l->contested = true;
      l->also.insert(path);
      l->history += std::string(" ") + side_name(by) + " acted on it unseen;";
    }
    return l;
  }
  // The live file at `path` that held the empty content before its last one, acted on by a side
  // that did not see that last one (as touched() does for other contents).
  lineage* held_empty_before(side by, const std::string& path) {
    for (auto& [id, l] : lineages)
      if (!l.deleted && l.path == path && std::find(l.contents.begin(), l.contents.end(), empty_md5()) != l.contents.end()) {
        l.changed = ++clock;
        l.contested = true;
        l.also.insert(path);
        l.history += std::string(" ") + side_name(by) + " acted on it unseen;";
        return &l;
      }
    return nullptr;
  }
  void take(side by, lineage& l) {
    if (l.contested && by == side::local) l.platform_write_may_go = true;
    if (by == side::local) l.kept_local.clear();
    if (by == side::platform) l.kept_platform.clear();
    if (!l.contested) {
      l.kept_local.clear();
      l.kept_platform.clear();
    }
    l.deleted = true;
    if (by == side::platform) l.platform_deleted = clock;
    l.deleted_by_platform = by == side::platform;
    l.history += std::string(" ") + side_name(by) + " deleted it;";
  }

  // A file or folder the user put into a folder whose refused move the engine puts back goes
  // back with it.
  void follow_put_back(lineage& l) {
    for (const auto& [to, from] : put_back)
      if (below(l.path, to) && l.also.insert(rebased(l.path, to, from)).second) {
        l.contested = true;
        l.history += " its folder's refused move may be put back;";
      }
  }
  void follow_put_back_folder(const std::string& path) {
    for (const auto& [to, from] : put_back)
      if (below(path, to)) {
        folders[path].contested = true;
        folder_entry& there = folders[rebased(path, to, from)];
        there.changed = ++clock;
        there.contested = true;
        there.deleted = false;
      }
  }

  std::map<std::string, std::set<int>> owners;  // MD5 -> the lineages holding it
  std::vector<std::pair<std::string, std::string>> put_back;  // refused folder moves: to, from
  std::vector<std::pair<std::string, std::string>> folder_copies;  // the user's folder copies: from, to
  std::vector<std::pair<std::string, std::string>> local_folder_moves;  // from, to, in order
  std::vector<std::pair<std::string, std::string>> platform_folder_moves;  // from, to, in order
  std::vector<std::pair<std::string, std::string>> folder_moves;        // either side's, in order
  std::vector<std::pair<std::uint64_t, std::string>> folders_left;  // when, a folder's old place
  std::vector<std::tuple<std::uint64_t, std::string, std::string>> local_folders_moved_to;  // when, a user's move: from, to
  // Folders made here where the platform moved one unseen: the engine may set them aside under
  // their conflict name, with what the user put in them before it handled the move.
  std::set<std::string> set_aside_here;
  std::uint64_t clock = 0;
  std::vector<std::pair<std::uint64_t, std::string>> lost;  // records lost, settled at the next start
  std::uint64_t first_sync_since = 0;  // the records the engine's last first synchronisation began from
};

}  // namespace randommodel
