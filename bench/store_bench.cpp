// The folder caches (storing a task's tree of 100,000 files in 5,000 folders, loading it back)
// and the path-state batches, against a plain SQLite program on the same schema whose
// statements are prepared once.
#include <sqlite3.h>
#include <unistd.h>

#include <QHash>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "runtime/applogger.h"
#include "store/cachedb.h"
#include "store/cachemanager.h"
#include "store/dbupgrade.h"
#include "store/foldercache.h"

namespace {

constexpr int kTask = 1;
// Folders take the ids from here up to 1,005,000 and files start at 5,000,000, so no id is used
// twice in the tree.
constexpr qint64 kRootId = 1000000;

// The records of a task's tree, as the platform gives them: ids, names, sizes, hashes, dates.
FolderInfoCustom* make_records(int folders, int files) {
  // Position i holds folder i, with the root at 0, so a parent can be found by arithmetic alone.
  std::vector<FolderInfoCustom*> all;
  auto* root = new FolderInfoCustom();
  root->id = kRootId;
  root->name = "Sync";
  all.push_back(root);
  for (int i = 1; i <= folders; ++i) {
    auto* f = new FolderInfoCustom();
    // Eight subfolders to a folder: folders 1 to 8 go under the root, 9 to 16 under folder 1. The
    // parent's index is always smaller than i, so the parent already exists.
    FolderInfoCustom* up = all[static_cast<size_t>((i - 1) / 8)];
    f->id = kRootId + i;
    f->parent_id = up->id;
    f->parent = up;
    f->name = "Folder " + std::to_string(i);
    f->creation = QDateTime::fromMSecsSinceEpoch(1700000000000LL + i, Qt::UTC);
    f->modification.set_text("2024-03-05 14:07:09");
    up->folders.push_back(f);
    all.push_back(f);
  }
  for (int n = 0; n < files; ++n) {
    // Files are dealt out in turn over the root and all the folders. With 5,000 folders, file 0
    // goes to the root, file 5,000 to folder 5,000 and file 5,001 to the root again, so each holds
    // 19 or 20 files.
    FolderInfoCustom* up = all[static_cast<size_t>(n % (folders + 1))];
    auto* f = new FileInfoCustom();
    f->id = 5000000 + n;
    f->parent_id = up->id;
    f->parent = up;
    f->name = "Document " + std::to_string(n) + ".docx";
    // The number is padded with zeros to 12 digits, so file 42 ends in 000000000042 and every guid
    // is different.
    f->guid = QString("c0ffee00-0000-4000-8000-%1").arg(n, 12, 10, QChar('0'));
    // Sizes grow with the number: file 0 has size 0 and file 99,999 has 3,699,963.
    f->size = static_cast<std::uint64_t>(n) * 37;
    f->hash = "d41d8cd98f00b204e9800998ecf8427e";
    f->creation = QDateTime::fromMSecsSinceEpoch(1700000000000LL + n, Qt::UTC);
    f->modification.set_text("2024-03-05 14:07:09");
    up->files.push_back(f);
  }
  return root;
}

FolderInfoCustom* records() {
  // Built on the first call and kept until the process ends. The benchmarks share this one tree
  // and hold pointers into it, so none of them may free or change it.
  static FolderInfoCustom* r = make_records(5000, 100000);
  return r;
}

std::string folderscache() { return cachemanager::getInstance()->path_of(dbfile::folderscache); }
std::string statescache() { return cachemanager::getInstance()->path_of(dbfile::statescache); }

// Replaces the database with an empty one of the folder schema or the state schema. A failed
// unlink is ignored, since the file may not exist yet; a failed creation ends the process, because
// no later figure would mean anything.
void fresh(const std::string& path, bool folders) {
  ::unlink(path.c_str());
  if (folders ? !cachedb::create_folderscache_db(path) : !cachedb::create_statescache_db(path)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(2);
  }
}

// --- storing a tree ---------------------------------------------------------------------------

void BM_InsertOurs(benchmark::State& state) {
  FolderInfoCustom* root = records();
  for (auto _ : state) {
    // Making the empty database is left out of the time; each iteration stores the whole tree into
    // a new file.
    state.PauseTiming();
    fresh(folderscache(), true);
    state.ResumeTiming();
    if (!cachemanager::getInstance()->add_folder(root, kTask, true, false, false))
      state.SkipWithError("add_folder failed");
  }
}

// The plain program: one connection, foreign keys on, one transaction, three statements
// prepared once, the rows in the same order (a folder, its subfolders depth first, its files).
struct plain_insert {
  // The caller opens the connection and prepares both statements before store(), and finalizes and
  // closes them afterwards; nothing here frees them.
  sqlite3* db = nullptr;
  sqlite3_stmt* folder = nullptr;
  sqlite3_stmt* file = nullptr;

  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Several callers pass a temporary string
  // that is gone before sqlite3_step() reads the binding.
  void text(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  // Writes a folder's row before anything below it, so a parent's row exists when its children
  // refer to it. The first failed step returns false through all the levels.
  bool store(FolderInfoCustom* f) {
    sqlite3_bind_int(folder, 1, kTask);
    sqlite3_bind_int64(folder, 2, f->id);
    text(folder, 3, f->name);
    // The linked parent's id comes first and the recorded parent_id is the fallback. When both
    // give 0, as for a root, the column gets NULL instead of an id that no folder has.
    const qint64 p = f->parent ? f->parent->id : f->parent_id;
    if (p) sqlite3_bind_int64(folder, 4, p); else sqlite3_bind_null(folder, 4);
    sqlite3_bind_int64(folder, 5, cachedb::date_to_msecs(f->creation));
    text(folder, 6, f->modification.to_string());
    if (sqlite3_step(folder) != SQLITE_DONE) return false;
    // The reset must come before the recursion: the subfolders bind and step this same statement,
    // and SQLite refuses new bindings on one that was stepped and not reset.
    sqlite3_reset(folder);
    for (FolderInfoCustom* sub : f->folders)
      if (!store(sub)) return false;
    for (FileInfoCustom* x : f->files) {
      sqlite3_bind_int(file, 1, kTask);
      sqlite3_bind_int64(file, 2, x->id);
      text(file, 3, x->guid.toStdString());
      text(file, 4, x->name);
      sqlite3_bind_int64(file, 5, f->id);
      sqlite3_bind_int64(file, 6, static_cast<qint64>(x->size));
      text(file, 7, x->hash);
      sqlite3_bind_int64(file, 8, cachedb::date_to_msecs(x->creation));
      text(file, 9, x->modification.to_string());
      if (sqlite3_step(file) != SQLITE_DONE) return false;
      sqlite3_reset(file);
    }
    return true;
  }
};

void BM_InsertPlain(benchmark::State& state) {
  FolderInfoCustom* root = records();
  const std::string path = folderscache();
  for (auto _ : state) {
    state.PauseTiming();
    fresh(path, true);
    state.ResumeTiming();
    // Opening the connection, preparing the statements, the commit and the close all fall in the
    // timed part.
    plain_insert p;
    sqlite3_open_v2(path.c_str(), &p.db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(p.db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    // Without one transaction around the rows, each of the 105,001 inserts would be committed on
    // its own, and the time would be mostly that of the commits.
    sqlite3_exec(p.db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(p.db, "INSERT INTO LocalFolders VALUES (?, ?, ?, ?, ?, ?)", -1, &p.folder,
                       nullptr);
    sqlite3_prepare_v2(p.db, "INSERT INTO LocalFiles VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", -1,
                       &p.file, nullptr);
    if (!p.store(root)) state.SkipWithError("plain insert failed");
    // Both statements are finalized before the close, since sqlite3_close() refuses to close a
    // connection that still has statements.
    sqlite3_finalize(p.folder);
    sqlite3_finalize(p.file);
    sqlite3_exec(p.db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(p.db);
  }
}

// --- loading a tree ---------------------------------------------------------------------------

void ensure_stored() {
  // The static makes this run once per process; later callers find the tree already stored. A
  // benchmark that calls fresh() on this file must therefore store the tree again before others
  // read it, as BM_StartCheck does.
  static bool done = [] {
    fresh(folderscache(), true);
    return cachemanager::getInstance()->add_folder(records(), kTask, true, false, false);
  }();
  if (!done) std::exit(2);
}

void BM_LoadOurs(benchmark::State& state) {
  ensure_stored();
  for (auto _ : state) {
    // The tree is released at the end of each iteration, inside the timed loop, as the plain
    // program does with its own.
    std::unique_ptr<FolderInfoCustom> tree(cachemanager::getInstance()->get_folder(kRootId, kTask, true));
    if (!tree) state.SkipWithError("get_folder failed");
  }
}

// The plain program: two whole-task queries, the records linked through a hash map.
void BM_LoadPlain(benchmark::State& state) {
  ensure_stored();
  const std::string path = folderscache();
  auto text = [](sqlite3_stmt* st, int i) {
    // A NULL column gives a null pointer and becomes an empty string. The length is asked after
    // the text, so it is the length of the text in the form just returned.
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(st, i)))
             : std::string();
  };
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT f.id, f.name, f.parent_id, f.creation, f.modification, r.sync_type "
                       "FROM LocalFolders f LEFT JOIN FolderRights r ON f.id=r.folder_id AND "
                       "f.task_id=r.task_id WHERE f.task_id=?",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, kTask);
    // A child's row may come before its parent's, so the folders are first only collected: by_id
    // finds a parent by its id, and order keeps the sequence of the rows for the linking pass.
    QHash<qint64, FolderInfoCustom*> by_id;
    std::vector<FolderInfoCustom*> order;
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto* f = new FolderInfoCustom();
      f->id = sqlite3_column_int64(st, 0);
      f->name = text(st, 1);
      f->parent_id = sqlite3_column_int64(st, 2);
      const qint64 ms = sqlite3_column_int64(st, 3);
      // A creation date of 0 or NULL leaves the record's date as it was constructed.
      if (ms > 0) f->creation = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
      f->modification.set_text(text(st, 4));
      // A folder without a rights row gets NULL from the left join, which sqlite3_column_int()
      // reads as 0; only the low byte is kept.
      f->sync_type = sqlite3_column_int(st, 5) & 0xff;
      by_id.insert(f->id, f);
      order.push_back(f);
    }
    sqlite3_finalize(st);
    FolderInfoCustom* root = nullptr;
    for (FolderInfoCustom* f : order) {
      if (f->id == kRootId) {
        root = f;
        continue;
      }
      // This relies on the stored tree being complete: make_records() gives every folder but the
      // root a parent, and that parent's row is read by the same query.
      FolderInfoCustom* up = by_id.value(f->parent_id, nullptr);
      f->parent = up;
      up->folders.push_back(f);
    }
    sqlite3_prepare_v2(db,
                       "SELECT id, guid, name, parent_id, size, hash, creation, modification FROM "
                       "LocalFiles WHERE task_id=?",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, kTask);
    // All folders are in by_id by now, so each file is linked as soon as it is read and needs no
    // second pass.
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto* x = new FileInfoCustom();
      x->id = sqlite3_column_int64(st, 0);
      x->guid = QString::fromStdString(text(st, 1));
      x->name = text(st, 2);
      x->parent_id = sqlite3_column_int64(st, 3);
      x->size = static_cast<std::uint64_t>(sqlite3_column_int64(st, 4));
      x->hash = text(st, 5);
      const qint64 ms = sqlite3_column_int64(st, 6);
      if (ms > 0) x->creation = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
      x->modification.set_text(text(st, 7));
      FolderInfoCustom* up = by_id.value(x->parent_id, nullptr);
      x->parent = up;
      up->files.push_back(x);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Inside the loop on purpose, so that both sides pay for releasing what they loaded.
    delete root;
  }
}

// --- a file's row by its path ------------------------------------------------------------------

// A file's path below the task's root, its folders' names joined by "/".
std::string relative_path_of(const FileInfoCustom* f) {
  // Climbs from the file and stops below the root, whose own name is left out. File 9 lies in
  // folder 9, which is under folder 1, so its path is "Folder 1/Folder 9/Document 9.docx".
  std::string path = f->name;
  for (const FolderInfoCustom* up = f->parent; up && up->id != kRootId; up = up->parent) path = up->name + "/" + path;
  return path;
}

// The engine asks whether a file is known at a path for each local event. The lookup through
// the store against the walk it replaced, which began at every file whose name ends the path
// (each row of the table read), over the same tree of 100,000 files: the two take turns in every
// round on paths spread over the tree, each found by both.
void BM_FileLookup(benchmark::State& state) {
  ensure_stored();
  std::vector<std::string> paths;
  std::vector<const FolderInfoCustom*> open{records()};
  // The list grows while it is walked, level by level, so the loop goes by index: adding to the
  // vector may move its elements and would invalidate an iterator.
  for (std::size_t i = 0; i < open.size(); ++i) {
    for (const FolderInfoCustom* sub : open[i]->folders) open.push_back(sub);
    // Taking every 97th of the 5,001 folders gives 52 paths, from the root's own files down to the
    // deeper levels.
    if (i % 97 == 0 && !open[i]->files.empty()) paths.push_back(relative_path_of(open[i]->files.front()));
  }
  // The old query runs on a connection of its own, apart from the one the store uses.
  sqlite3* db = cachedb::open_database(folderscache());
  // The name index the store makes at its start (the file was made again after it).
  cachedb::exec_statement(
      "CREATE INDEX IF NOT EXISTS lclfile_name_parentid_taskid_idx ON LocalFiles (name, parent_id, task_id);", db);
  // ?1 is the path with a leading slash, ?2 the path itself. For "Folder 1/Document 1.docx" the
  // walk starts at files named "Document 1.docx", since "/Document 1.docx" ends ?1, then puts
  // "Folder 1/" in front. The root's name does not fit the ending, so the climb stops there, and
  // the joined path is compared with ?2. The slash keeps a name from matching only the tail of a
  // longer one.
  const std::string before =
      "WITH CTE(file_id, id, parent_id, path) AS (\n\tSELECT id, id, parent_id, name FROM LocalFiles\n\t\tWHERE "
      "substr(?1, -length('/' || name)) = '/' || name\n\tUNION ALL\n\t\tSELECT CTE.file_id, f.id, f.parent_id, f.name "
      "|| '/' || CTE.path\n\t\t\tFROM CTE INNER JOIN LocalFolders f\n\t\t\tON CTE.parent_id = f.id\n\t\t\t\tWHERE "
      "substr(?1, -length('/' || f.name || '/' || CTE.path)) = '/' || f.name || '/' || CTE.path\n) SELECT 1 FROM CTE "
      "WHERE path=?2 LIMIT 1\n";
  using clock = std::chrono::steady_clock;
  double ours = 0, reference = 0;
  std::int64_t lookups = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& p = paths[next++ % paths.size()];
    const auto start = clock::now();
    // The conversion to QString is part of the measured time, as binding the strings is for the
    // old query.
    const bool found = cachemanager::getInstance()->getFileIdByPath(QString::fromStdString(p), kTask, true);
    const auto between = clock::now();
    bool found_before = false;
    {
      // Prepared anew for each lookup. The inner scope ends the statement before the clock is
      // read, and well before the connection is closed.
      cachedb::statement st(db, before, {"/" + p, p});
      found_before = st.prepared() && st.next_row();
    }
    const auto end = clock::now();
    // A miss on either side ends the run, because the two times compare only when both gave the
    // same answer.
    if (!found || !found_before) {
      state.SkipWithError(("not found: " + p).c_str());
      break;
    }
    ours += std::chrono::duration<double>(between - start).count();
    reference += std::chrono::duration<double>(end - between).count();
    ++lookups;
  }
  cachedb::close_database(db);
  // When the first lookup already failed there is nothing to average, and the divisions below
  // would be by zero.
  if (lookups == 0) return;
  state.counters["ours_seconds"] = ours / static_cast<double>(lookups);
  state.counters["whole_table_seconds"] = reference / static_cast<double>(lookups);
}

// --- statements kept prepared on the connection ------------------------------------------------

// What the engine asks the folder cache for each file it handles: a folder's files read, file
// rows written again. Through the store's operations, whose
// connection keeps each statement prepared, in turns with the same operations preparing each
// statement on every call (as the store did before), over the tree of 100,000 files.
void BM_KeptStatements(benchmark::State& state) {
  ensure_stored();
  std::vector<const FolderInfoCustom*> folders{records()};
  for (std::size_t i = 0; i < folders.size(); ++i)
    for (const FolderInfoCustom* sub : folders[i]->folders) folders.push_back(sub);
  cachemanager* store = cachemanager::getInstance();
  // Does the same read and two writes in either mode within one store->run() call, and returns
  // false as soon as one of them fails.
  auto handle = [&](const FolderInfoCustom* folder, bool kept) {
    return store->run(dbfile::folderscache, false, [&](sqlite3* db) {
      // This comes before the first operation, so that the read and both writes all prepare their
      // own statements.
      if (!kept) cachedb::use_kept_statements(nullptr, nullptr);
      std::unique_ptr<std::vector<FileInfoCustom*>> files(cachedb::read_folder_files(db, folder->id, kTask, true));
      if (!files) return false;
      // The unique_ptr frees only the vector, so the records it points to are deleted one by one.
      // The rows written next come from the shared tree, not from these.
      for (FileInfoCustom* f : *files) delete f;
      return cachedb::add_file(db, folder->files.front(), kTask, true, true) &&
             cachedb::add_file(db, folder->files.back(), kTask, true, true);
    });
  };
  using clock = std::chrono::steady_clock;
  double ours = 0, reference = 0;
  std::int64_t calls = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    // 37 has no common factor with the 5,001 folders, so the steps 0, 37, 74 and so on reach every
    // folder before one comes back, and neighbouring rounds work on folders far apart in the list.
    const FolderInfoCustom* folder = folders[(next++ * 37) % folders.size()];
    if (folder->files.empty()) continue;
    // The side that goes first takes turns.
    const bool kept_first = next % 2 == 0;
    double took[2];
    for (int side = 0; side < 2; ++side) {
      // True on the first side when kept_first is set, and on the second side when it is not, so
      // each round runs both modes exactly once.
      const bool kept = (side == 0) == kept_first;
      const auto start = clock::now();
      if (!handle(folder, kept)) {
        state.SkipWithError("a store operation failed");
        return;
      }
      // The slot depends on the mode and not on the order: 0 is always the kept side, 1 the other.
      took[kept ? 0 : 1] = std::chrono::duration<double>(clock::now() - start).count();
    }
    ours += took[0];
    reference += took[1];
    ++calls;
  }
  if (calls == 0) return;
  state.counters["ours_seconds"] = ours / static_cast<double>(calls);
  state.counters["prepared_each_call_seconds"] = reference / static_cast<double>(calls);
}

// --- path states ------------------------------------------------------------------------------

overlaystatemap state_batch(int n) {
  overlaystatemap m;
  // Room for all the entries is taken at once, so the map does not rehash while it is filled.
  m.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Twenty documents share a folder and the states run from 1 to 6: i = 45 gives "Folder
    // 2/Document 45.docx" with state 4.
    m[std::string("/home/user/Sync/Folder ") + std::to_string(i / 20) + "/Document " +
      std::to_string(i) + ".docx"] = OverlayStatus{1 + i % 6, 1};
  }
  return m;
}

void BM_StatesInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Built once, outside the loop; each iteration writes the same batch into a newly made database.
  const overlaystatemap batch = state_batch(n);
  for (auto _ : state) {
    state.PauseTiming();
    fresh(statescache(), false);
    state.ResumeTiming();
    if (!cachemanager::getInstance()->add_states(batch)) state.SkipWithError("add_states failed");
  }
  // The rate is rows per second, and kInvert turns it over: 10,000 rows in each of 3 iterations
  // that take 0.3 s together are 100,000 rows per second, or 0.00001 s per row.
  state.counters["seconds_per_row"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The start's check of a store file against the whole read it replaced (PRAGMA quick_check),
// over the folder cache of a tree of 100,000 files: the two take turns in every round, each
// from opening its own connection to closing it, the file's pages in the page cache for both.
void BM_StartCheck(benchmark::State& state) {
  const std::string path = folderscache();
  // Stores the tree anew, so the check does not depend on which benchmarks ran before it.
  fresh(path, true);
  if (!cachemanager::getInstance()->add_folder(records(), kTask, true, false, false)) {
    state.SkipWithError("add_folder failed");
    return;
  }
  cachemanager::dropInstance();  // the store's own connection goes; the file stays as written
  using clock = std::chrono::steady_clock;
  double ours = 0, reference = 0;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    sqlite3* db = cachedb::open_database(path);
    const std::string why = store_damage_of(db);
    cachedb::close_database(db);
    const auto between = clock::now();
    sqlite3* whole = cachedb::open_database(path);
    std::string answer;
    {
      // On a sound file quick_check gives a single row with "ok". Without a row the answer stays
      // empty, and the round counts as failed.
      cachedb::statement check(whole, "PRAGMA quick_check");
      if (check.next_row()) answer = check.text(0);
    }
    cachedb::close_database(whole);
    const auto end = clock::now();
    // Both checks must accept the file; otherwise one of them may have stopped early, and its time
    // would say nothing about a whole check.
    if (!why.empty() || answer != "ok") {
      state.SkipWithError(("the check failed: " + why + answer).c_str());
      break;
    }
    ours += std::chrono::duration<double>(between - start).count();
    reference += std::chrono::duration<double>(end - between).count();
    ++rounds;
  }
  if (rounds == 0) return;
  state.counters["ours_seconds"] = ours / static_cast<double>(rounds);
  state.counters["quick_check_seconds"] = reference / static_cast<double>(rounds);
  // Asks for the store again after dropInstance() above, once both of the benchmark's own
  // connections are closed.
  cachemanager::getInstance();
}

}  // namespace

// Storing waits for the disk: best of three rounds.
BENCHMARK(BM_InsertOurs)->Name("folder_cache_insert/ours")->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_InsertPlain)->Name("folder_cache_insert/plain_sqlite")->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_LoadOurs)->Name("tree_load/ours")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadPlain)->Name("tree_load/plain_sqlite")->Unit(benchmark::kMillisecond)->MinTime(2);
// With 52 paths, 60 rounds ask for each path once and for the first eight a second time.
BENCHMARK(BM_FileLookup)->Name("file_lookup")->Unit(benchmark::kMillisecond)->Iterations(60);
// 4,000 rounds are fewer than the 5,001 folders, so no folder is handled in two rounds.
BENCHMARK(BM_KeptStatements)->Name("kept_statements")->Unit(benchmark::kMillisecond)->Iterations(4000);
// The time per row at the larger sizes is set against that of 10,000 rows, which shows whether the
// cost grows faster than the number of rows.
BENCHMARK(BM_StatesInsert)
    ->Name("path_states_insert")
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(BM_StartCheck)->Name("start_check")->Unit(benchmark::kMillisecond)->Iterations(20);

// compare() sets two separate benchmarks side by side, while compare_figures() takes two counters
// of one benchmark, for those that time both sides in turns within each round.
QUELT_BENCHMARK_MAIN({
  // The store lives in the private home's data folder.
  bench::private_home();
  applogger::instance()->set_level(6);
  cachemanager::getInstance();
  using namespace bench;
  compare("Folder-cache insert, 100,000 files vs plain SQLite", "folder_cache_insert/ours",
          "folder_cache_insert/plain_sqlite", time_per_iteration, 1.3);
  compare("Whole-tree load, 100,000 files vs plain SQLite", "tree_load/ours",
          "tree_load/plain_sqlite", time_per_iteration, 1.5);
  compare_figures("A file looked up by its path, 100,000 files vs the whole-table walk", "file_lookup", "ours_seconds",
                  "whole_table_seconds", 0.1);
  compare_figures("A file's store operations, statements kept prepared vs prepared on each call", "kept_statements",
                  "ours_seconds", "prepared_each_call_seconds", 0.95);
  compare("Path-state insert per row, 300,000 vs 10,000 rows", "path_states_insert/300000",
          "path_states_insert/10000", "seconds_per_row", 1.25);
  compare("Path-state insert per row, 100,000 vs 10,000 rows", "path_states_insert/100000",
          "path_states_insert/10000", "seconds_per_row", 1.25);
  compare_figures("Start check of folderscache.db, 100,000 files vs quick_check", "start_check", "ours_seconds",
                  "quick_check_seconds", 0.25);
})
