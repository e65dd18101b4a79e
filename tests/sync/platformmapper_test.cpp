#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/apimanager.h"
#include "enginedriver.h"
#include "startup/platformmapper.h"
#include "store/cachemanager.h"
#include "store/configuration.h"

namespace {

FolderInfoCustom* find(FolderInfoCustom* node, qint64 id) {
  if (!node) return nullptr;
  if (node->id == id) return node;
  for (FolderInfoCustom* sub : node->folders)
    if (FolderInfoCustom* f = find(sub, id)) return f;
  return nullptr;
}

// The account id the root listing places the user's own root with.
void store_account(enginedriver::driver& d) {
  configuration c;
  c.accountid = std::to_string(d.user_id());
  c.username = "ada";
  cachemanager::getInstance()->saveConfiguration(c);
}

// The user's root R holds r.txt, A (a.txt, Other with o.txt) and A/B (b.txt, C with c.txt).
struct seeded {
  explicit seeded(enginedriver::driver& d) {
    store_account(d);
    auto& m = d.model();
    R = d.user_root();
    m.add_file(R, "r.txt", "r", d.user_id());
    A = m.add_folder(R, "A", d.user_id());
    m.add_file(A, "a.txt", "a", d.user_id());
    other = m.add_folder(A, "Other", d.user_id());
    m.add_file(other, "o.txt", "o", d.user_id());
    B = m.add_folder(A, "B", d.user_id());
    m.add_file(B, "b.txt", "b", d.user_id());
    C = m.add_folder(B, "C", d.user_id());
    m.add_file(C, "c.txt", "c", d.user_id());
  }
  qint64 R, A, other, B, C;
};

fakeplatform::fault refuse(const std::string& path, const std::string& query) {
  fakeplatform::fault f;
  f.method = "GET";
  f.path = path;
  f.query = query;
  f.times = -1;
  f.status = 403;
  return f;
}

std::unique_ptr<FolderInfoCustom> map(const QList<qint64>& ids) {
  apifunctions client = apimanager::instance()->get_api_client();
  PlatformMapper mapper(client);
  return mapper.buildTree(ids);
}

}  // namespace

TEST(PlatformMapper, ancestors_of_a_chosen_folder_are_partial_and_the_folder_full) {
  enginedriver::driver d;
  seeded s(d);
  auto root = map({s.B});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, -1);
  EXPECT_EQ(root->sync_type, 3);
  FolderInfoCustom* R = find(root.get(), s.R);
  ASSERT_TRUE(R);
  EXPECT_EQ(R->parent, root.get());
  struct expect {
    qint64 id;
    int type;
    size_t files;
  } expected[] = {{s.R, 3, 0}, {s.A, 3, 0}, {s.other, 1, 0}, {s.B, 7, 1}, {s.C, 7, 1}};
  for (const auto& e : expected) {
    FolderInfoCustom* f = find(root.get(), e.id);
    ASSERT_TRUE(f) << e.id;
    EXPECT_EQ(f->sync_type, e.type) << f->name;
    EXPECT_EQ(f->files.size(), e.files) << f->name;
    ASSERT_TRUE(f->parent);
    EXPECT_EQ(f->parent_id, f->parent->id);
    for (FileInfoCustom* file : f->files) EXPECT_EQ(file->parent, f);
  }
  // Each folder is linked once.
  EXPECT_EQ(find(root.get(), s.A)->folders.size(), 2u);
}

// A chosen folder that is also the ancestor of another chosen folder is full, whatever the
// order of the choice; so is all that lies below it.
TEST(PlatformMapper, full_wins_whatever_the_order_of_the_choice) {
  enginedriver::driver d;
  seeded s(d);
  for (const QList<qint64>& ids : {QList<qint64>{s.A, s.C}, QList<qint64>{s.C, s.A}}) {
    auto root = map(ids);
    ASSERT_TRUE(root);
    for (qint64 id : {s.A, s.other, s.B, s.C}) {
      FolderInfoCustom* f = find(root.get(), id);
      ASSERT_TRUE(f) << id;
      EXPECT_EQ(f->sync_type, 7) << f->name;
      EXPECT_EQ(f->files.size(), 1u) << f->name;
    }
    EXPECT_EQ(find(root.get(), s.R)->sync_type, 3);
  }
}

TEST(PlatformMapper, failures_leave_out_what_they_would_have_brought) {
  enginedriver::driver d;
  seeded s(d);
  {
    // An empty choice: only the root, fetched alone and partial.
    auto root = map({});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->sync_type, 3);
    FolderInfoCustom* R = find(root.get(), s.R);
    ASSERT_TRUE(R);
    EXPECT_TRUE(R->folders.empty());
  }
  {
    // A chosen folder the platform does not know is skipped; the others are built.
    auto root = map({0x7fff0000001LL, s.C});
    ASSERT_TRUE(root);
    ASSERT_TRUE(find(root.get(), s.C));
    EXPECT_EQ(find(root.get(), s.C)->sync_type, 7);
  }
  {
    // Without the root there is no tree.
    d.platform().add_fault(refuse("/api/folders", ""));
    EXPECT_FALSE(map({s.B}));
    d.platform().clear_faults();
  }
}
