/*
 * Pins down the plain settings records and their word tables: the values a new record starts with,
 * independent copies, enumeration numbers, and the lookups between numbers and words in both
 * directions. A lookup from a word returns whether the word was known and hands the number back
 * through a reference, which a failure leaves alone. A changed default or a shifted number makes a
 * test here fail.
 */
#include <gtest/gtest.h>

#include "store/configuration.h"

TEST(Configuration, DefaultsOfANewRecord) {
  configuration c;
  EXPECT_TRUE(c.apiHost.empty());
  EXPECT_TRUE(c.useSsl);
  EXPECT_EQ(c.port, 443);
  EXPECT_TRUE(c.accountid.empty());
  EXPECT_TRUE(c.username.empty());
  EXPECT_TRUE(c.firstname.isEmpty());
  EXPECT_TRUE(c.access_token.empty());
  EXPECT_TRUE(c.refresh_token.empty());
  EXPECT_TRUE(c.helper);
  EXPECT_TRUE(c.consoleLogging);
  EXPECT_TRUE(c.logFile.empty());
  // Level 1 is "debug" in the word table tested below.
  EXPECT_EQ(c.loggingLevel, 1);
  EXPECT_FALSE(c.uploadLimited);
  EXPECT_EQ(c.maxUpload, 0);
  EXPECT_FALSE(c.downloadLimited);
  EXPECT_EQ(c.maxDownload, 0);
  EXPECT_FALSE(c.secureCompare);
  EXPECT_TRUE(c.startupLaunch);
  EXPECT_TRUE(c.transfersNotifications);
  EXPECT_TRUE(c.locksNotifications);
  EXPECT_TRUE(c.tasks.empty());
  EXPECT_TRUE(c.acceptReports);
  EXPECT_TRUE(c.fwTrash);
  EXPECT_FALSE(c.osTrash);
  EXPECT_TRUE(c.autoLock);
  EXPECT_FALSE(c.isConfigLocked);
  EXPECT_TRUE(c.rightsenabled);
  EXPECT_FALSE(c.proxy.useproxy);
  EXPECT_FALSE(c.proxy.proxyauto);
  EXPECT_TRUE(c.proxy.host.empty());
  EXPECT_EQ(c.proxy.port, 0);
  EXPECT_EQ(c.proxy.type, 1);
  EXPECT_TRUE(c.proxy.user.empty());
  EXPECT_TRUE(c.proxy.password.empty());
  EXPECT_EQ(c.lansyncstatus, 1);
  EXPECT_TRUE(c.usemulticast);
  EXPECT_EQ(c.multicastaddress, "239.255.0.1");
  EXPECT_EQ(c.lansyncport, 30001);
}

TEST(Configuration, NewTaskHasItsInitialValues) {
  taskconfig t;
  EXPECT_EQ(t.id, 0);
  EXPECT_TRUE(t.local_folder.empty());
  EXPECT_EQ(t.remote_folder_id, 0);
  EXPECT_EQ(t.override_mode, NoOverride);
  EXPECT_EQ(t.sync_mode, TwoWays);
  EXPECT_EQ(t.aux_number, 0);
  EXPECT_EQ(t.filewatchertype, Automatic);
  EXPECT_EQ(t.aux_text, "none");
}

// The changes go to a list, a nested proxy string and a QString of the copy, since a shallow copy
// could share storage with the source in any of these places. The source must keep its values.
TEST(Configuration, CopyIsDeepAndIndependent) {
  configuration src;
  src.apiHost = "files.example.test";
  src.firstname = QStringLiteral("Zoë");
  src.proxy.password = "p";
  taskconfig a;
  a.id = 1;
  a.local_folder = "/home/u/Sync";
  // This is 2^53 + 1, the first whole number a double cannot hold; passed through one, it would
  // become 9007199254740992.
  a.remote_folder_id = 9007199254740993LL;
  taskconfig b = a;
  b.id = 2;
  b.local_folder = "/home/u/Other";
  src.tasks = {a, b};

  configuration copy(src);
  EXPECT_EQ(copy, src);
  copy.tasks.clear();
  copy.proxy.password.clear();
  copy.firstname.clear();
  ASSERT_EQ(src.tasks.size(), 2u);
  EXPECT_EQ(src.tasks[1].local_folder, "/home/u/Other");
  EXPECT_EQ(src.proxy.password, "p");
  EXPECT_EQ(src.firstname, QStringLiteral("Zoë"));

  configuration assigned;
  assigned = src;
  EXPECT_EQ(assigned, src);
  assigned.tasks[0].sync_mode = OneWayFromServer;
  EXPECT_EQ(src.tasks[0].sync_mode, TwoWays);

  configuration& self = assigned;
  // Self-assignment has to leave the record intact; an operator that cleared the tasks before
  // copying them would lose both here.
  assigned = self;
  EXPECT_EQ(assigned.tasks.size(), 2u);
  EXPECT_EQ(assigned.apiHost, "files.example.test");
}

TEST(Configuration, EnumerationValues) {
  EXPECT_EQ(OneWayFromServer, 0);
  EXPECT_EQ(OneWayFromClient, 1);
  EXPECT_EQ(TwoWays, 2);
  EXPECT_EQ(NoOverride, 0);
  EXPECT_EQ(OverrideLocal, 1);
  EXPECT_EQ(OverrideRemote, 2);
  EXPECT_EQ(OverrideAuto, 3);
  EXPECT_EQ(Automatic, 0);
  EXPECT_EQ(Poller, 1);
  EXPECT_EQ(Native, 2);
}

TEST(Configuration, WatcherNames) {
  const struct {
    int value;
    const char* name;
  } cases[] = {{Automatic, "Automatic"}, {Poller, "Poller"}, {Native, "Native"}};
  for (const auto& c : cases) {
    EXPECT_EQ(filewatchertype_name(c.value), c.name);
    int v = -1;
    EXPECT_TRUE(filewatchertype_from_name(c.name, v));
    EXPECT_EQ(v, c.value);
  }
  EXPECT_EQ(filewatchertype_name(3), "");
  EXPECT_EQ(filewatchertype_name(-1), "");
  // Watcher names match by exact case, so "native" is unknown, unlike the level words below. The
  // preset 7 shows that a failed lookup writes nothing.
  int v = 7;
  EXPECT_FALSE(filewatchertype_from_name("native", v));
  EXPECT_EQ(v, 7);
}

TEST(Configuration, LevelWords) {
  const char* words[] = {"all", "debug", "info", "warning", "error", "fatal", "none"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(logging_level_word(i), words[i]);
    int level = -1;
    EXPECT_TRUE(logging_level_from_word(words[i], level));
    EXPECT_EQ(level, i);
  }
  EXPECT_EQ(logging_level_word(7), "");
  EXPECT_EQ(logging_level_word(-1), "");
  int level = -1;
  EXPECT_TRUE(logging_level_from_word("DEBUG", level));
  EXPECT_EQ(level, 1);
  EXPECT_TRUE(logging_level_from_word("WaRnInG", level));
  EXPECT_EQ(level, 3);
  // Case is ignored, but the whole word must match: "debug " is refused for its trailing space.
  // The preset 9 lies outside 0 to 6, so a write by a failed lookup would show.
  level = 9;
  EXPECT_FALSE(logging_level_from_word("verbose", level));
  EXPECT_FALSE(logging_level_from_word("", level));
  EXPECT_FALSE(logging_level_from_word("debug ", level));
  EXPECT_EQ(level, 9);
}
