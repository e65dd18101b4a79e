#pragma once
// A private store per test: the data folder points at a fresh temporary folder and a new
// store object is created there (its start-up creates the three files).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fs/appfolders.h"
#include "tasktreesdouble.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "testenv.h"

namespace storetest {
// A connection of the test's own, outside the store.
inline sqlite3* raw_open(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  return db;
}
// The rows of a query as texts (NULL as "<null>").
inline std::vector<std::vector<std::string>> rows(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3* db = raw_open(path);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> r;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        r.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
      }
      out.push_back(r);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}
inline int count(const std::string& path, const std::string& table) {
  auto r = rows(path, "SELECT COUNT(*) FROM " + table);
  return r.empty() ? -1 : std::atoi(r[0][0].c_str());
}

}  // namespace storetest

class StoreTest : public ::testing::Test {
 protected:
  static sqlite3* raw_open(const std::string& p) { return storetest::raw_open(p); }
  static std::vector<std::vector<std::string>> rows(const std::string& p, const std::string& q) {
    return storetest::rows(p, q);
  }
  static int count(const std::string& p, const std::string& t) { return storetest::count(p, t); }

  void SetUp() override {
    home_ = testenv::make_temp_dir("store");
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    if (translations::instance()->entries().empty()) translations::instance()->load_for_locale("fr_FR");
    appfolders_internal::reset_migration_guard();
    cachemanager::dropInstance();
    store_ = cachemanager::getInstance();
  }
  void TearDown() override {
    cachemanager::dropInstance();
    trees_test::hand();
  }

  std::string home_;
  cachemanager* store_ = nullptr;
};
