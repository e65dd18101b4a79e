/*
 * Checks the records that carry synchronisation work, namely changes, local and remote events and
 * tasks, and then the global access points through which events reach an engine. Most record tests
 * set fields and compare the complete text produced, so a change in padding, labels or order shows
 * up. Events draw a number from a running counter when constructed, while copies keep the number
 * of their source. The last test expects that no engine is handed when it starts, so a test run
 * earlier in the same process must not leave one behind.
 */
#include <gtest/gtest.h>

#include <QList>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

#include "fs/fileinfo.h"
#include "enginedoubles.h"
#include "records/localevent.h"
#include "records/remoteevententity.h"
#include "records/syncchange.h"
#include "records/synctask.h"

TEST(SyncChange, NewRecordIsPendingWithoutCount) {
  syncchange c;
  EXPECT_EQ(c.id(), 0u);
  EXPECT_EQ(c.target_id(), 0u);
  EXPECT_EQ(c.parent_id(), 0u);
  EXPECT_EQ(c.type(), 0u);
  EXPECT_EQ(c.state(), syncchange::Pending);
  EXPECT_EQ(c.event_count(), -1);
  // Only the low 16 bits of the type are stored, so 0x12345678 becomes 0x5678.
  c.set_type(0x12345678u);
  EXPECT_EQ(c.type(), 0x5678u);
  c.set_target_id(0xFFFFFFFFFFFFFFF0ull);  // 64-bit ids are kept whole
  EXPECT_EQ(c.target_id(), 0xFFFFFFFFFFFFFFF0ull);
}

TEST(SyncChange, ShortTextPadsItsGroups) {
  syncchange c;
  // The type holds four groups of four bits, from the lowest: add, del, on, off. Within a group 1
  // is S, 2 is D, 4 is F and 8 is R. 0x060E therefore has add = 0xE, shown as .RDF, and on = 6,
  // shown as .DF.
  c.set_type(0x060E);
  c.set_id(12);
  c.set_target_id(345);
  c.set_parent_id(static_cast<quint64>(-1));
  // An empty group turns into blanks of its own width, which keeps the later columns aligned: the
  // nine spaces after .RDF are two separators around the seven-wide del group.
  EXPECT_EQ(c.to_string(true),
            QStringLiteral("add:.RDF         on:.DF         id:..12 target:....345 parent:...ROOT"));
  syncchange d;
  d.set_type(0x6060);
  // The id is padded to four places but never cut, so 12345 takes five and shifts the rest of the
  // line.
  d.set_id(12345);
  // Ids -1, -2 and -3 print as ROOT, SHARED and COMPANY, and parent 0 prints as ERROR, each filled
  // to seven places.
  d.set_target_id(static_cast<quint64>(-2));
  d.set_parent_id(0);
  EXPECT_EQ(d.to_string(true),
            QStringLiteral("         del:.DF        off:.DF id:12345 target:.SHARED parent:..ERROR"));
  syncchange e;
  e.set_type(0x0101);
  e.set_target_id(static_cast<quint64>(-3));
  e.set_parent_id(7);
  EXPECT_EQ(e.to_string(true),
            QStringLiteral("add:S...         on:S..         id:...0 target:COMPANY parent:......7"));
}

TEST(SyncChange, LongTextNamesTheGroups) {
  syncchange c;
  // 0x074F: add = 0xF gives all four names, del = 4 gives fichiers, on = 7 gives soi, dossiers and
  // fichiers. Unlike the short form, this one leaves out empty groups and prints special ids as
  // signed numbers.
  c.set_type(0x070F | 0x0040);
  c.set_id(3);
  c.set_target_id(88);
  c.set_parent_id(static_cast<quint64>(-1));
  EXPECT_EQ(c.to_string(false),
            QStringLiteral("id=3 cible=88 parent=-1 ajout=soi|dossiers|fichiers|recursif "
                           "suppr=fichiers activer=soi|dossiers|fichiers"));
  syncchange off;
  off.set_type(0x3000);
  EXPECT_EQ(off.to_string(false), QStringLiteral("id=0 cible=0 parent=0 desactiver=soi|dossiers"));
  EXPECT_EQ(syncchange::state_name(syncchange::Finished), QStringLiteral("Finished"));
}

TEST(LocalEvent, ConsecutiveIdsAndCopies) {
  LocalEvent a(LocalOriginGenerated);
  LocalEvent b(LocalOriginWatcher);
  // Holds only while no other LocalEvent is constructed between the two lines.
  EXPECT_EQ(b.id, a.id + 1);
  LocalEvent c = a;
  EXPECT_EQ(c.id, a.id);
  EXPECT_EQ(a.origin, LocalOriginGenerated);
  EXPECT_EQ(a.taskId, -1);
  // Lowered first so that the return to 10 made by setType can be seen.
  a.maxAttempts = 3;
  a.setType(LocalAdd);
  EXPECT_EQ(a.type, LocalAdd);
  EXPECT_EQ(a.maxAttempts, 10);
  a.setSource("/home/u/Sync/a.txt");
  a.setTaskId(4);
  EXPECT_EQ(a.source, "/home/u/Sync/a.txt");
  EXPECT_EQ(a.taskId, 4);
}

TEST(LocalEvent, TextNamesTypeOriginParentAndPaths) {
  struct row {
    qint32 type;
    bool file;
    const char* name;
  } rows[] = {{LocalAdd, true, "add_file"},          {LocalAdd, false, "add_dir"},
              {LocalModify, true, "mod_file"},       {LocalModify, false, "mod_dir"},
              {LocalDelete, true, "del_elem"},       {LocalDelete, false, "del_elem"},
              {LocalLock, false, "lock"},            {LocalUnlock, true, "unlock"},
              {LocalIgnoredAdd, true, "ignore_add_file"}, {LocalIgnoredAdd, false, "ignore_add_dir"},
              {LocalIgnoredDelete, true, "ignore_del"},   {LocalForcedAdd, false, "force_add_dir"},
              {LocalUnknown, true, "unknown"},       {42, true, "???"}};
  for (const auto& r : rows) {
    LocalEvent e(LocalOriginWatcher);
    e.setType(r.type);
    e.isFile = r.file;
    e.setSource("/s/a");
    EXPECT_EQ(e.toString(), QStringLiteral("type=%1 id=W-%2 parent=? source=\"/s/a\"")
                                .arg(QLatin1String(r.name))
                                .arg(e.id))
        << r.type;
  }
  const char* prefixes[] = {"X-", "W-", "U-", "C-", "Z-", "A-", "S-", "G-", "X-"};
  // The origin value indexes the prefixes. 8 lies past the known origins and falls back to the
  // same X- as 0.
  for (quint8 o = 0; o <= 8; ++o) {
    LocalEvent e(o);
    e.setType(LocalDelete);
    EXPECT_TRUE(e.toString().startsWith(QStringLiteral("type=del_elem id=%1%2 ").arg(QLatin1String(prefixes[o])).arg(e.id)));
  }
  // A move shows both paths; paths come out as they are, placeholders and all.
  LocalEvent mv(LocalOriginWatcher);
  mv.setType(LocalMove);
  // 2^32 + 1, which would print as 1 if the parent id were cut to 32 bits.
  mv.setParentId(4294967297LL);
  // A path containing %1 would be taken for a placeholder by a later QString::arg call in a chain,
  // so toString must not feed its own output back through arg.
  mv.setSource("/s/%1 old");
  mv.setDestination("/s/new %2");
  // The name is mv_dir because isFile was not set and a new event counts as a folder.
  EXPECT_EQ(mv.toString().toStdString(),
            "type=mv_dir id=W-" + std::to_string(mv.id) + " parent=4294967297 source=\"/s/%1 old\" dest=\"/s/new %2\"");
}

TEST(LocalEvent, AttemptsTypesAndExhaustion) {
  LocalEvent e(LocalOriginGenerated);
  e.setType(LocalMove);
  e.maxAttempts = 3;
  e.setTypeKeepBase(LocalLock);  // not a base type: the type stays, the attempts come back
  EXPECT_EQ(e.type, LocalMove);
  EXPECT_EQ(e.maxAttempts, 10);
  e.setTypeKeepBase(LocalDelete);
  EXPECT_EQ(e.type, LocalDelete);
  // 9 attempts out of 10 leave one more. markExhausted ends the retries and marks the event
  // treated, and resetState undoes both.
  e.attempts = 9;
  EXPECT_TRUE(e.canRetry());
  e.markExhausted();
  EXPECT_FALSE(e.canRetry());
  EXPECT_TRUE(e.treated);
  e.resetState();
  EXPECT_TRUE(e.canRetry());
  EXPECT_FALSE(e.treated);
  e.setId(77);
  LocalEvent copy = e;
  EXPECT_EQ(copy.id, 77u);
}

TEST(RemoteEventEntity, DefaultsCopiesAndFlags) {
  RemoteEventEntity e(RemoteOriginPlatform);
  EXPECT_EQ(e.origin, RemoteOriginPlatform);
  EXPECT_EQ(e.eventId, 0);
  EXPECT_EQ(e.taskId, 0);
  EXPECT_FALSE(e.cancelled);
  EXPECT_EQ(e.type, RemoteNone);
  EXPECT_EQ(e.attempts, 0);
  EXPECT_EQ(e.maxAttempts, 10);
  EXPECT_EQ(e.retryDays, 0);
  EXPECT_FALSE(e.lastRetryDate.isValid());
  // Numbers are consecutive here too, but the assignment further down replaces this record's own
  // sequence with that of e.
  RemoteEventEntity next(RemoteOriginGenerated);
  EXPECT_EQ(next.sequence, e.sequence + 1);

  // 2^53 + 1 has no exact double, so a detour through floating point would turn it into
  // 9007199254740992.
  e.eventId = 9007199254740993LL;  // above 2^53: stays exact
  e.objectId = -1;
  e.setCancelled(true);
  EXPECT_TRUE(e.cancelled);
  // Cancelling also raises attempts to the maximum of 10.
  EXPECT_EQ(e.attempts, 10);
  e.setDateText("03/02/2024");
  RemoteEventEntity copy = e;
  EXPECT_EQ(copy.sequence, e.sequence);
  EXPECT_EQ(copy.eventId, 9007199254740993LL);
  EXPECT_EQ(copy.objectId, -1);
  EXPECT_EQ(copy.dateText(), "03/02/2024");
  next = e;
  EXPECT_EQ(next.sequence, e.sequence);
  EXPECT_TRUE(next.cancelled);

  QList<RemoteEventEntity> list;
  list.append(e);
  EXPECT_EQ(list.front().eventId, e.eventId);

  e.setCancelled(false);
  EXPECT_FALSE(e.cancelled);
  // The first bad text arrives while a valid date is set. Unreadable input must erase that date
  // rather than keep it, and an invalid date reads back as empty text.
  for (const char* bad : {"", "2024-02-03", "32/01/2024", "ab/cd/efgh"}) {
    e.setDateText(bad);
    EXPECT_FALSE(e.lastRetryDate.isValid()) << bad;
    EXPECT_EQ(e.dateText(), "");
  }
}

TEST(RemoteEventEntity, TypeSetterFlags) {
  RemoteEventEntity e(RemoteOriginPlatform);
  EXPECT_TRUE(e.isFile);
  EXPECT_FALSE(e.control);
  EXPECT_FALSE(e.urgent);
  EXPECT_TRUE(e.author.empty());
  // Each step starts from the flags the previous one left: a type never clears a flag it
  // does not name.
  struct step {
    quint32 type;
    bool isFile, control;
  } steps[] = {
      {RemoteAddDir, false, false},      {RemoteLock, true, false},
      {RemoteDelUserContent, false, false}, {RemoteUnlock, true, false},
      {RemoteReport, false, true},       {RemoteModUser, false, true},
      {RemoteUploadRequest, true, true}, {RemoteCleanRights, false, true},
      {RemoteAddFile, false, true},      {RemoteNone, false, true},
  };
  // RemoteAddDir clears isFile and RemoteLock sets it again. RemoteReport turns control on, and no
  // later row turns it off. RemoteAddFile does not set isFile, so it stays false after
  // RemoteCleanRights; a record reused for another type must not rely on the type alone.
  for (const auto& s : steps) {
    e.maxAttempts = 3;
    e.setType(s.type);
    EXPECT_EQ(e.type, s.type);
    EXPECT_EQ(e.isFile, s.isFile) << s.type;
    EXPECT_EQ(e.control, s.control) << s.type;
    EXPECT_EQ(e.maxAttempts, 10) << s.type;
  }
  e.setAuthor("acc-7");
  e.setUrgent(true);
  e.changeId = 12;
  RemoteEventEntity copy = e;
  EXPECT_EQ(copy.author, "acc-7");
  EXPECT_TRUE(copy.urgent);
  EXPECT_FALSE(copy.isFile);
  EXPECT_TRUE(copy.control);
  EXPECT_EQ(copy.changeId, 12u);
}

TEST(RemoteEventEntity, LogText) {
  // Each call builds a new entity with a new sequence number, so the lambda returns that number
  // beside the text for callers that expect it in the line.
  auto text = [](quint8 origin, qint64 event_id, quint32 type, qint64 object, qint64 parent,
                 quint64 change = 0) {
    RemoteEventEntity e(origin);
    e.eventId = event_id;
    e.setType(type);
    e.setObjectId(object);
    e.setParentId(parent);
    e.changeId = change;
    return std::make_pair(e.toLogText(), e.sequence);
  };
  // Types without a label, such as 20, 25 and 34, print as their decimal number.
  struct row {
    quint32 type;
    const char* name;
  } names[] = {{3, "add_file"},     {4, "mod_file"},    {5, "del_file"},   {6, "add_dir"},
               {7, "mod_dir"},      {8, "del_dir"},     {11, "lock"},      {12, "unlock"},
               {15, "report"},      {16, "add_rights"}, {17, "mod_rights"}, {18, "del_rights"},
               {19, "del_usr"},     {20, "20"},         {25, "25"},        {34, "34"}};
  for (const auto& r : names)
    EXPECT_EQ(text(RemoteOriginPlatform, 5123, r.type, 88, 12).first,
              QStringLiteral("id=5123 type=%1 cible=88 parent=12").arg(QLatin1String(r.name)));

  // Prefixes by origin, the sequence in place of a missing event id, "?" for no parent.
  const char* prefixes[] = {"x-", "g-", "s-", "", "i-", "c-", "x-"};
  for (quint8 origin = 0; origin <= 6; ++origin) {
    const auto [line, seq] = text(origin, 0, RemoteDelDir, 88, 0);
    EXPECT_EQ(line, QStringLiteral("id=%1%2 type=del_dir cible=88 parent=?")
                        .arg(QLatin1String(prefixes[origin]))
                        .arg(seq));
  }
  // section(' ', 1) drops the first field, which holds the changing sequence number, and leaves
  // the change number at the front.
  EXPECT_EQ(text(RemoteOriginSyncChange, 0, RemoteAddFile, -5, 7, 41).first.section(' ', 1),
            QStringLiteral("change=41 type=add_file cible=-5 parent=7"));
  // These two types print just their label, without id, object or parent.
  EXPECT_EQ(text(RemoteOriginPlatform, 9, RemoteSyncChange, 1, 2).first, QStringLiteral("type=changement_synchro"));
  EXPECT_EQ(text(RemoteOriginGenerated, 0, RemoteDatabaseCheck, 1, 2).first, QStringLiteral("type=analyse_BDD"));
  // Event ids above 2^32 and below 0 (never from the feed) print as they are / as the sequence.
  EXPECT_EQ(text(RemoteOriginPlatform, 4294967297LL, RemoteAddFile, 1, 2).first,
            QStringLiteral("id=4294967297 type=add_file cible=1 parent=2"));
  // An event id below 0 is replaced by the sequence like a missing one, yet a parent of -1 prints
  // as it is; it is 0 that becomes "?".
  const auto [neg, seq] = text(RemoteOriginPlatform, -4, RemoteAddFile, 1, -1);
  EXPECT_EQ(neg, QStringLiteral("id=%1 type=add_file cible=1 parent=-1").arg(seq));
}

TEST(RemoteEventEntity, RetriesDeferralAndSharedFileInfo) {
  RemoteEventEntity e(RemoteOriginPlatform);
  // The limit is inclusive here: attempts equal to maxAttempts still allows a try, and 11 is the
  // first refusal.
  e.attempts = 10;
  EXPECT_TRUE(e.canRetry());  // 10 of 10 may still be tried
  e.attempts = 11;
  EXPECT_FALSE(e.canRetry());
  e.setCancelled(true);
  e.setDeferred(true);  // no event id: engine-made, never deferred
  EXPECT_FALSE(e.deferred);
  e.eventId = 8;
  e.setDeferred(true);
  EXPECT_TRUE(e.deferred);
  // One call lifts the cancellation, the attempt count and the deferral together.
  e.resetAttempts();
  EXPECT_FALSE(e.cancelled);
  EXPECT_EQ(e.attempts, 0);
  EXPECT_FALSE(e.deferred);

  EXPECT_EQ(e.fileInfo(), nullptr);
  // No delete follows in this test: the entity and its copies hold the object jointly, so a caller
  // should not free it after handing it over.
  auto* info = new FileInfoCustom();
  info->name = "a.txt";
  e.setFileInfo(info);
  e.setLocalPath("/s/a.txt");
  e.sourceEventId = 5;
  e.resultCode = 29;
  e.setShowInTransfers(false);
  {
    // This copy is destroyed at the end of the block. If it alone decided the object's lifetime,
    // the name read afterwards would come from freed memory.
    RemoteEventEntity copy = e;
    EXPECT_EQ(copy.fileInfo(), info);  // shared by the copies
    EXPECT_EQ(copy.localPath, "/s/a.txt");
    EXPECT_EQ(copy.sourceEventId, 5u);
    EXPECT_EQ(copy.resultCode, 29);
    EXPECT_FALSE(copy.showInTransfers);
  }
  EXPECT_EQ(e.fileInfo()->name, "a.txt");  // still alive after the copy went
  e.setFileInfo(nullptr);
  EXPECT_EQ(e.fileInfo(), nullptr);
}

TEST(SyncTask, Defaults) {
  synctask t;
  EXPECT_EQ(t.taskId, 0);
  EXPECT_EQ(t.initSyncPriority, InitSyncNone);
  EXPECT_EQ(t.syncPhase, 0);
}

// Before the engine is handed the lower libraries' commands go nowhere; a handed one is asked,
// may be replaced while another thread asks, and a missing one is refused.
TEST(EngineCommands, BeforeTheEngineIsHandedNothingIsQueuedOrLockedAndAHandedOneIsAsked) {
  EXPECT_EQ(engine_commands::handed(), nullptr);
  EXPECT_EQ(path_locks::handed(), nullptr);
  // get() can be used even while handed() is null: requests are answered with false or an empty
  // list, and events are dropped, so callers need no check of their own.
  EXPECT_FALSE(engine_commands::get().postSyncChangeEvent(1));
  EXPECT_FALSE(engine_commands::get().addRemoteEvent(RemoteEventEntity(RemoteOriginGenerated), false));
  engine_commands::get().addLocalEvent(LocalEvent(LocalOriginGenerated));
  engine_commands::get().addOwnChange(LocalEvent(LocalOriginOwnChange));
  EXPECT_TRUE(engine_commands::get().getTasks().isEmpty());
  EXPECT_FALSE(path_locks::get().lock("/a", 0));
  // Null is refused with an exception, so use(nullptr) cannot serve to take an engine back.
  EXPECT_THROW(engine_commands::use(nullptr), std::invalid_argument);
  EXPECT_THROW(path_locks::use(nullptr), std::invalid_argument);

  // Atomic because the caller thread below runs these handlers while the main thread keeps
  // swapping the engine.
  std::atomic<int> first{0}, second{0};
  // Declared before the guard and the thread, so both doubles outlive everything that may still
  // call them.
  commands_double one, other;
  one.post_sync_change = [&](int task) { return (first += task, true); };
  other.post_sync_change = [&](int) { return (++second, true); };
  QList<LocalEvent> seen;
  one.add_local = [&](const LocalEvent& e) { seen.append(e); };
  one.tasks = [] {
    synctask a;
    a.taskId = 3;
    return QList<synctask>{a};
  };
  one.take_lock = [](const std::string& path, int key) { return path == "/a" && key == 1; };
  {
    // Hands the double to both access points, commands and path locks, and takes it back when the
    // block ends.
    commands_double_handed handed(one);
    EXPECT_TRUE(engine_commands::get().postSyncChangeEvent(1));
    EXPECT_EQ(first.load(), 1);
    LocalEvent ev(LocalOriginGenerated);
    ev.setSource("/x");
    engine_commands::get().addLocalEvent(ev);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.front().id, ev.id);
    ASSERT_EQ(engine_commands::get().getTasks().size(), 1);
    EXPECT_EQ(engine_commands::get().getTasks().front().taskId, 3);
    EXPECT_TRUE(path_locks::get().lock("/a", 1));

    std::atomic<bool> stop{false};
    // No ASSERT stands between the start and the join: its early return would destroy a joinable
    // thread, which terminates the program.
    std::thread caller([&] {
      while (!stop) engine_commands::get().postSyncChangeEvent(1);
    });
    // Each round ends on one, so the double that the guard handed is in place again when the block
    // closes.
    for (int i = 0; i < 200; ++i) {
      engine_commands::use(&other);
      engine_commands::use(&one);
    }
    stop = true;
    caller.join();
  }
  EXPECT_EQ(engine_commands::handed(), nullptr) << "a test's own is taken back";
  // The same path and key were granted inside the block, so the refusal shows that the lock access
  // point was released as well.
  EXPECT_FALSE(path_locks::get().lock("/a", 1));
}
