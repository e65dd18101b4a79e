/*
 * Checks how the client lists remote folders, both in the tree it hands back and in the requests
 * it sends for it. A test builds folders through model(), calls the client, then compares the
 * returned FolderInfoCustom tree and ApiResponse with what the fake server wrote in its journal.
 * The journal grows during a test, so it is cleared before a later listing is counted from zero.
 * Faults added to the server make chosen requests fail or stall, which shows how a listing falls
 * back to a smaller depth and how it fetches the remainder. The last test reaches the same client
 * through ClientPlatformQueries.
 */
#include <gtest/gtest.h>

#include "api/clientqueries.h"
#include "api/remotetreelister.h"
#include "treefixture.h"

namespace {

// Adds tree building and journal reading to tree_fixture; the server, the client, the model, the
// user `me` and the root `my_root` used below come from that base.
class listing_test : public tree_fixture {
 protected:
  // A chain of `levels` folders below `top`, each holding one file; the ids from the top down.
  std::vector<std::int64_t> chain(std::int64_t top, int levels, const std::string& prefix = "L") {
    // Index 0 is `top` itself, so ids[n] is the folder at level n: chain(my_root, 7) returns eight
    // ids, with L1 at ids[1] and L7 at ids[7].
    std::vector<std::int64_t> ids{top};
    for (int i = 1; i <= levels; ++i) {
      // ids.back() is the folder made in the previous turn, which is what nests the folders. After
      // this push it is the new folder, so the file added next lands in that one and not in its
      // parent.
      ids.push_back(model().add_folder(ids.back(), prefix + std::to_string(i), me));
      model().add_file(ids.back(), "f" + std::to_string(i), "x", me);
    }
    return ids;
  }
  // Copies the listing requests out of the journal in the order they were sent, so a result stays
  // usable after clear_journal(). The root listing has the exact path "/api/folders"; single
  // folders are found by the prefix "/api/folder/", whose last slash keeps the two apart.
  std::vector<fakeplatform::recorded_request> listings() const {
    std::vector<fakeplatform::recorded_request> out;
    for (const auto& r : server->journal())
      if (r.method == "GET" && (r.path == "/api/folders" || r.path.rfind("/api/folder/", 0) == 0)) out.push_back(r);
    return out;
  }
  // The depth stays text, so tests compare it with "-1" or "3" and not with numbers.
  static std::string depth_of(const fakeplatform::recorded_request& r) { return r.query_param("depth"); }
  // Follows the first sub-folder down; the number of folders met below `top`.
  static int depth_below(const FolderInfoCustom* top) {
    // A folder without sub-folders gives 0. Side branches are not seen, since the walk takes the
    // front folder at each level; measure those from their own top.
    int n = 0;
    for (const FolderInfoCustom* at = top; !at->folders.empty(); at = at->folders.front()) ++n;
    return n;
  }
  // Looks at direct sub-folders only and returns nullptr when none has the id, so check the result
  // before using it.
  static const FolderInfoCustom* child(const FolderInfoCustom* f, std::int64_t id) {
    for (const FolderInfoCustom* c : f->folders)
      if (c->id == id) return c;
    return nullptr;
  }
  // Sets the largest depth a single listing request may ask for. It can be called again within a
  // test; listings made afterwards follow the new value.
  void force_depth(int d) {
    filelayer_test::hand_features(std::nullopt, d);
  }
};

// The order of the names matters, because the tests compare the whole query string.
const char kStructureFields[] =
    "folder.id,folder.name,folder.parent_id,folder.can_read,folder.can_download,folder.can_write,folder.can_edit,"
    "folder.can_delete,folder.can_share,folder.folders";
// Kept apart from the folder fields because the dated and full kinds, and listings of the root,
// put further folder fields between the two parts.
const char kStructureFiles[] =
    "folder.files,file.id,file.guid,file.name,file.parent_id,file.size,file.hash,file.can_download,file.can_write,"
    "file.can_edit,file.can_delete,file.can_share,file.modification";

}  // namespace

TEST_F(listing_test, field_selection_of_each_kind) {
  const std::int64_t a = model().add_folder(my_root, "A", me);
  const std::string structure = std::string(kStructureFields) + "," + kStructureFiles;
  const std::string dated = std::string(kStructureFields) +
                            ",folder.creation,folder.modification,folder.owner_id," + kStructureFiles + ",file.creation";
  const std::string full = std::string(kStructureFields) +
                           ",folder.flags,folder.creation,folder.modification,folder.owner_id,folder.flags,"
                           "folder.path,folder.size,folder.nb_d_folders," + kStructureFiles + ",file.creation";
  const std::string root_structure = std::string(kStructureFields) + ",folder.owner_id,folder.flags," + kStructureFiles;
  // Kind 7 is expected to select the same fields as ListStructure. The ids 0, -1 and -3 all go to
  // "/api/folders", where folder.owner_id and folder.flags are asked for as well; the dated kind
  // already has the owner, so there just the flags are added.
  struct row {
    std::int64_t id;
    int kind;
    const char* path;
    std::string fields;
  } rows[] = {
      {a, ListStructure, "/api/folder/", structure}, {a, 7, "/api/folder/", structure},
      {a, ListDated, "/api/folder/", dated},         {a, ListFull, "/api/folder/", full},
      {0, ListStructure, "/api/folders", root_structure}, {-3, ListStructure, "/api/folders", root_structure},
      {-1, ListDated, "/api/folders", std::string(kStructureFields) +
                                           ",folder.creation,folder.modification,folder.owner_id,folder.flags," +
                                           kStructureFiles + ",file.creation"},
  };
  for (const auto& r : rows) {
    auto answer = client->get_folder_with_fields_of_kind(r.id, 2, r.kind);
    EXPECT_EQ(answer->http_status, 200);
    // The newest journal entry is taken for this row's request, so nothing else may be sent
    // between the call and this line.
    const auto sent = server->journal().back();
    const std::string path = r.path == std::string("/api/folder/") ? r.path + std::to_string(a) : r.path;
    EXPECT_EQ(sent.path, path) << r.kind;
    EXPECT_EQ(sent.query, "depth=2&_query=" + r.fields) << r.id << " kind " << r.kind;
  }
  client->get_folder_with_fields(a, -1, 0, 0x7FF);  // no field at all: no "_query"
  EXPECT_EQ(server->journal().back().query, "depth=-1");
}

TEST_F(listing_test, root_listing_becomes_the_virtual_tree) {
  // my_root and "Bob's share" both carry the bits 2 and 4 and differ by owner, so the account id
  // has to be stored before the roots are sorted into spaces.
  store_account_id(std::to_string(me));
  const std::int64_t other = model().add_user("bob", "pw", "token-bob", "Bob");
  const std::int64_t bob_root = model().find_user(other)->root_id;
  // The roots made from here on cover the sorting rule: flag 2 and no flag at all end up in the
  // company space (-3), while 4 and 6 owned by someone else end up in the shared space (-2).
  const std::int64_t company = model().add_root("Handbook", other);
  model().set_flags(company, 2);
  const std::int64_t unflagged = model().add_root("Archive", other);
  const std::int64_t shared = model().add_root("Team", other);
  model().set_flags(shared, 4);
  const std::int64_t shared_both = model().add_root("Bob's share", other);
  model().set_flags(shared_both, 6);
  (void)bob_root;

  // Depth 0 of the shared space: one request, the space alone.
  auto space = client->get_folder_infos(-2, 0, ListStructure);
  ASSERT_EQ(space.second, ApiResponse::ok);
  ASSERT_EQ(listings().size(), 1u);
  EXPECT_EQ(listings()[0].path, "/api/folders");
  EXPECT_EQ(depth_of(listings()[0]), "0");
  EXPECT_NE(listings()[0].query.find("folder.owner_id,folder.flags"), std::string::npos);
  EXPECT_EQ(space.first->id, -2);
  EXPECT_EQ(space.first->parent, nullptr);
  ASSERT_EQ(space.first->folders.size(), 2u);
  EXPECT_EQ(space.first->folders[0]->id, shared);
  EXPECT_EQ(space.first->folders[1]->id, shared_both);  // both bits, another owner
  // The server knows no folder -2: the client sets parent_id and the parent pointer to the virtual
  // record it made. That pointer is valid as long as the returned root lives.
  EXPECT_EQ(space.first->folders[1]->parent_id, -2);
  EXPECT_EQ(space.first->folders[1]->parent, space.first.get());

  // The whole root, in the catalogue's language: no shared top-level name is in a catalogue.
  auto root = client->get_folder_infos(-1, 0, ListStructure);
  ASSERT_EQ(root.second, ApiResponse::ok);
  // `top`, `corp` and `shr` point into the tree owned by root.first, so `root` must outlive them.
  const FolderInfoCustom* top = root.first.get();
  EXPECT_EQ(top->id, -1);
  EXPECT_EQ(top->parent_id, 0);
  // The account's own root stands directly below -1, followed by the company space and the shared
  // space; the checks below rely on that order.
  ASSERT_EQ(top->folders.size(), 3u);
  EXPECT_EQ(top->folders[0]->id, my_root);  // own, both bits
  EXPECT_EQ(top->folders[0]->parent_id, -1);
  const FolderInfoCustom* corp = top->folders[1];
  const FolderInfoCustom* shr = top->folders[2];
  EXPECT_EQ(corp->id, -3);
  EXPECT_EQ(corp->name, "Company space");
  EXPECT_EQ(corp->flags, 2);
  EXPECT_EQ(corp->sync_type, 0x13);
  EXPECT_TRUE(corp->can_read && corp->can_write);
  EXPECT_EQ(corp->parent, top);
  EXPECT_EQ(shr->id, -2);
  EXPECT_EQ(shr->name, "Shared space");
  ASSERT_EQ(corp->folders.size(), 2u);
  EXPECT_EQ(corp->folders[0]->id, company);
  EXPECT_EQ(corp->folders[1]->id, unflagged);
  EXPECT_EQ(corp->folders[1]->parent_id, -3);
  EXPECT_EQ(shr->folders.size(), 2u);

  // The first shared top-level folder names the platform's language.
  model().rename_folder(my_root, "Espace partag\xC3\xA9");
  // my_root lies outside space -3, yet its new name turns the company space's name French: the
  // language comes from the top-level names of the whole listing, not from those of the space
  // asked for.
  auto french = client->get_folder_infos(-3, 0, ListStructure);
  ASSERT_EQ(french.second, ApiResponse::ok);
  EXPECT_EQ(french.first->name, "Espace entreprise");
  EXPECT_EQ(french.first->folders.size(), 2u);

  // A listing of 0 to a depth gives the root's tree too.
  auto deep = client->get_folder_infos(0, 1, ListStructure);
  ASSERT_EQ(deep.second, ApiResponse::ok);
  ASSERT_TRUE(deep.first);
  EXPECT_EQ(deep.first->id, -1);
}

TEST_F(listing_test, no_limit_is_one_request) {
  const auto ids = chain(my_root, 7);
  auto tree = client->get_folder_infos(ids[1], -1, ListStructure);
  ASSERT_EQ(tree.second, ApiResponse::ok);
  EXPECT_EQ(tree.first->id, ids[1]);
  // L1 is the folder listed and the chain ends at L7, which leaves six folders below it.
  EXPECT_EQ(depth_below(tree.first.get()), 6);
  ASSERT_EQ(listings().size(), 1u);
  EXPECT_EQ(depth_of(listings()[0]), "-1");
  EXPECT_EQ(tree.first->folders[0]->files.size(), 1u);
}

TEST_F(listing_test, forced_depth_caps_every_request_and_fetches_what_was_cut) {
  force_depth(3);
  const auto ids = chain(my_root, 8);                       // my_root, L1 .. L8
  const std::int64_t side = model().add_folder(ids[2], "side", me);  // a second branch at level 2
  const auto side_chain = chain(side, 3, "S");
  auto tree = client->get_folder_infos(ids[1], -1, ListStructure);
  ASSERT_EQ(tree.second, ApiResponse::ok);
  EXPECT_EQ(depth_below(tree.first.get()), 7);  // L1 down to L8
  for (const auto& r : listings()) EXPECT_EQ(depth_of(r), "3") << r.target;
  const auto asked = listings();
  // The first answer reaches three levels below L1, so L4 and S1 arrive without content and are
  // queued in that order. L4's answer ends at L7, which joins the queue after S1. S1's answer
  // holds S2 and S3 and L7's holds L8, both short of the limit, so nothing more is asked: four
  // requests.
  ASSERT_EQ(asked.size(), 4u);  // L1, then L4 and side/S1, then L7
  EXPECT_EQ(asked[1].path, "/api/folder/" + std::to_string(ids[4]));
  EXPECT_EQ(asked[2].path, "/api/folder/" + std::to_string(side_chain[1]));
  EXPECT_EQ(asked[3].path, "/api/folder/" + std::to_string(ids[7]));
  // The follow-ups took the places of the folders that came without content.
  const FolderInfoCustom* l4 = tree.first->folders[0]->folders[0]->folders[0];
  EXPECT_EQ(l4->id, ids[4]);
  // L4 was the top of its own answer, so its parent has to be set to the L3 of the first answer
  // when it is put in place.
  EXPECT_EQ(l4->parent, tree.first->folders[0]->folders[0]);
  EXPECT_EQ(l4->files.size(), 1u);
  const FolderInfoCustom* l2 = tree.first->folders[0];
  const FolderInfoCustom* side_node = child(l2, side);
  ASSERT_NE(side_node, nullptr);
  // The three are S1, S2 and S3; S1 came from the first answer and its content from the follow-up.
  EXPECT_EQ(depth_below(side_node), 3);

  // A depth asked for below the limit is kept; the rest of it is asked for later.
  server->clear_journal();
  auto five = client->get_folder_infos(ids[1], 5, ListStructure);
  ASSERT_EQ(five.second, ApiResponse::ok);
  // Three levels reach L4 and two more reach L6, so L7 and L8 stay out although they exist.
  EXPECT_EQ(depth_below(five.first.get()), 5);
  std::vector<std::string> depths;
  for (const auto& r : listings()) depths.push_back(depth_of(r));
  EXPECT_EQ(depths, (std::vector<std::string>{"3", "2", "2"}));  // L1; L4 and S1 with 2 more

  // Listings of the root: the virtual records are no level of the answers.
  store_account_id(std::to_string(me));
  force_depth(2);
  server->clear_journal();
  auto root = client->get_folder_infos(-1, -1, ListStructure);
  ASSERT_EQ(root.second, ApiResponse::ok);
  // Both spaces are present although this test makes no root for either.
  ASSERT_EQ(root.first->folders.size(), 3u);
  EXPECT_EQ(root.first->folders[0]->id, my_root);
  // Measured from my_root; from the virtual top the count would be one more.
  EXPECT_EQ(depth_below(root.first->folders[0]), 8);
  EXPECT_EQ(listings()[0].path, "/api/folders");
  for (const auto& r : listings()) EXPECT_EQ(depth_of(r), "2") << r.target;
}

TEST_F(listing_test, server_errors_retry_shallower_then_give_up) {
  const auto ids = chain(my_root, 2);
  fakeplatform::fault down;
  down.path = "/api/folder/{id}";
  down.status = 500;
  // With -1 the fault does not run out, so it meets all five tries below.
  down.times = -1;
  server->add_fault(down);
  logtap tap;
  auto tree = client->get_folder_infos(ids[1], -1, ListStructure);
  EXPECT_FALSE(tree.first);
  EXPECT_EQ(tree.second, ApiResponse::no_answer);
  std::vector<std::string> depths;
  for (const auto& r : listings()) depths.push_back(depth_of(r));
  // From no limit the next try is 4, then one less each time. Going from 1 to 0 ends the listing
  // without another request, which gives no_answer and no tree.
  EXPECT_EQ(depths, (std::vector<std::string>{"-1", "4", "3", "2", "1"}));
  const std::string id = std::to_string(ids[1]);
  // Each of the five failures is logged with depth=-1, the depth the caller asked for, and not
  // with the depth of that try.
  int timeouts = 0;
  for (const auto& l : tap.lines())
    if (l.lvl == logtap::warn && l.text == "[LIST] (500) Timeout, id=" + id + " depth=-1") ++timeouts;
  EXPECT_EQ(timeouts, 5);
  // The step to 0 is logged like the others, though no request with depth=0 is sent.
  for (const char* d : {"4", "3", "2", "1", "0"})
    EXPECT_TRUE(tap.has(logtap::warn, std::string("[LIST] rcupration arborescence : passage  depth=") + d));

  // Only one depth fails: the next one down is taken.
  server->clear_faults();
  server->clear_journal();
  fakeplatform::fault deep_only;
  deep_only.path = "/api/folder/{id}";
  // Matches a part of the query, so the first try fails and the retry with depth=4 passes.
  deep_only.query = "depth=-1";
  deep_only.status = 503;
  server->add_fault(deep_only);
  auto retried = client->get_folder_infos(ids[1], -1, ListStructure);
  ASSERT_EQ(retried.second, ApiResponse::ok);
  depths.clear();
  for (const auto& r : listings()) depths.push_back(depth_of(r));
  // The chain ends one level below L1, well within depth 4, so no follow-up is needed.
  EXPECT_EQ(depths, (std::vector<std::string>{"-1", "4"}));
  EXPECT_EQ(depth_below(retried.first.get()), 1);

  // An unknown status is retried the same way; the log names it and the transfer state.
  server->clear_faults();
  fakeplatform::fault odd;
  odd.path = "/api/folder/{id}";
  odd.status = 409;
  // `times` keeps its default here and the fault is spent by the first request, so the retry at
  // depth 1 gets its answer.
  server->add_fault(odd);
  EXPECT_EQ(client->get_folder_infos(ids[1], 2, ListStructure).second, ApiResponse::ok);
  EXPECT_TRUE(tap.has(logtap::warn, "[LIST] Erreur inconnue. Status:409 Etat:0, id=" + id + " depth=2"));
}

TEST_F(listing_test, a_time_out_retries_shallower_and_queues_the_rest) {
  const auto ids = chain(my_root, 7);
  // A wait of one second keeps the stalled request from holding up the test.
  client->set_listing_timeout(1);
  fakeplatform::fault stall;
  stall.path = "/api/folder/{id}";
  stall.query = "depth=5";
  stall.stall = true;
  server->add_fault(stall);
  auto tree = client->get_folder_infos(ids[1], 5, ListStructure);
  ASSERT_EQ(tree.second, ApiResponse::ok);
  std::vector<std::string> asked;
  for (const auto& r : listings()) asked.push_back(r.path + "?" + depth_of(r));
  const std::string l1 = "/api/folder/" + std::to_string(ids[1]);
  const std::string l5 = "/api/folder/" + std::to_string(ids[5]);
  // The try at 5 stalls and the one at 4 answers down to L5. Of the five levels asked for one is
  // left, so L5 is asked with depth 1 and brings L6.
  EXPECT_EQ(asked, (std::vector<std::string>{l1 + "?5", l1 + "?4", l5 + "?1"}));
  EXPECT_EQ(depth_below(tree.first.get()), 5);
  // Every time-out makes later listings of this client wait 120 s longer.
  EXPECT_EQ(client->listing_timeout(), 121);
  int t = 0, step = 0, maximum = 0;
  client->api_client().get_timeouts(&t, &step, &maximum);
  // The longer wait belongs to listings: the general time-outs of the client's API object do not
  // move with it.
  EXPECT_EQ(std::make_tuple(t, step, maximum), std::make_tuple(30, 10, 120));

  // At depth 0 a time-out is an unknown error with its own line.
  client->set_listing_timeout(1);
  // Depth 0 has nothing shallower to fall back to, so the stall ends the call. The wait was put
  // back to one second first, as it had grown to 121.
  stall.query = "depth=0";
  server->add_fault(stall);
  logtap tap;
  EXPECT_EQ(client->get_folder_infos(ids[1], 0, ListStructure).second, ApiResponse::unknown_error);
  EXPECT_TRUE(tap.has(logtap::error, "[API] Un timeout est apparu durant le listing non recursif du dossier distant"));
}

TEST_F(listing_test, failures_of_the_root_and_of_a_sub_folder) {
  // With a limit of 1 the listing of A brings B and C without content, so each needs a follow-up
  // that can fail by itself.
  force_depth(1);
  const std::int64_t a = model().add_folder(my_root, "A", me);
  const std::int64_t b = model().add_folder(a, "B", me);
  const std::int64_t c = model().add_folder(a, "C", me);
  model().add_folder(b, "B1", me);
  model().add_folder(c, "C1", me);
  logtap tap;
  auto missing = client->get_folder_infos(a + 99, -1, ListStructure);
  EXPECT_FALSE(missing.first);
  EXPECT_EQ(missing.second, ApiResponse::not_found);
  EXPECT_TRUE(tap.has(logtap::error, "[LIST] (404) Le repertoire distant n'existe pas, id=" + std::to_string(a + 99)));

  fakeplatform::fault denied;
  // The path names B's id, so the listing of A and the follow-up for C are not touched. The tree
  // still comes back with ok, and the log line checked below tells that B's content was refused.
  denied.path = "/api/folder/" + std::to_string(b);
  denied.status = 403;
  server->add_fault(denied);
  auto tree = client->get_folder_infos(a, -1, ListStructure);
  ASSERT_EQ(tree.second, ApiResponse::ok);
  ASSERT_EQ(tree.first->folders.size(), 2u);
  EXPECT_EQ(tree.first->folders[0]->id, b);
  EXPECT_TRUE(tree.first->folders[0]->folders.empty());  // kept as it came
  EXPECT_EQ(tree.first->folders[1]->folders.size(), 1u);  // fetched
  EXPECT_TRUE(tap.has(logtap::error, "[LIST] (403) Le repertoire distant exite. Droits insuffisants pour recuperer "
                                     "les informations du dossier, id=" + std::to_string(b)));

  // The same statuses on a flat listing and on the root of a recursive one (limited to 1 here,
  // so a status that is retried has no depth left).
  struct row {
    // `code` is the answer expected at depth 0 and `recursive` the one at depth 2. `level` and
    // `line` describe the log entry, and a null `line` skips that check.
    int status;
    ApiResponse code;
    ApiResponse recursive;
    int level;
    const char* line;
  } rows[] = {
      {404, ApiResponse::not_found, ApiResponse::not_found, logtap::error,
       "[API] (404) Le repertoire distant n'existe pas."},
      {403, ApiResponse::forbidden, ApiResponse::forbidden, logtap::error,
       "[API] (403) Le repertoire distant exite. Droits insuffisants pour recuperer les informations du dossier"},
      {402, ApiResponse::payment_required, ApiResponse::payment_required, logtap::error,
       "[API] (402) Impossible de recuperer les informations du dossier. La plateforme a expire, paiement requis."},
      {401, ApiResponse::unauthorized, ApiResponse::unauthorized, logtap::info,
       "[API] (401) Le token, le nom d'utilisateur ou le mot de passe est invalide."},
      {507, ApiResponse::insufficient_storage, ApiResponse::insufficient_storage, logtap::info,
       "[API] (507) Espace insuffisant sur la plateforme."},
      {418, ApiResponse::unknown_error, ApiResponse::no_answer, logtap::info, nullptr},
  };
  for (const auto& r : rows) {
    server->clear_faults();
    fakeplatform::fault f;
    f.path = "/api/folder/{id}";
    f.status = r.status;
    // One use is for the flat call and one for the recursive call. That is enough for 418 too: its
    // recursive listing starts at the limit of 1, and the next step down is 0, so it gives up
    // after a single request.
    f.times = 2;
    server->add_fault(f);
    EXPECT_EQ(client->get_folder_infos(a, 0, ListStructure).second, r.code) << r.status;
    auto recursive = client->get_folder_infos(a, 2, ListStructure);
    EXPECT_EQ(recursive.second, r.recursive) << r.status;
    EXPECT_FALSE(recursive.first);
    if (r.line) {
      EXPECT_TRUE(tap.has(static_cast<logtap::level>(r.level), r.line)) << r.line;
    }
  }
}

TEST_F(listing_test, file_layer_queries_use_a_copy_of_the_current_client) {
  const std::int64_t a = model().add_folder(my_root, "A", me);
  const std::int64_t file = model().add_file(a, "f.txt", "x", me);
  int copies = 0;
  // The callback runs once for each query and hands out a fresh copy, so the queries follow
  // whatever client is current at that moment. It captures locals by reference and must not be
  // called after the test body ends.
  ClientPlatformQueries queries([&]() -> std::optional<apifunctions> {
    ++copies;
    return apifunctions(*client);
  });
  auto info = queries.folderInfos(static_cast<std::uint64_t>(a), 0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "A");
  auto parent = queries.fileParentId(static_cast<std::uint64_t>(file));
  EXPECT_EQ(parent.code, 0);
  EXPECT_EQ(parent.parent_id, std::optional<std::uint64_t>(static_cast<std::uint64_t>(a)));
  // The id a + 99 belongs to no folder. Code 1 reports that the platform knows no such item,
  // unlike the 11 further down, which means there was no client to ask with.
  auto gone = queries.folderParentId(static_cast<std::uint64_t>(a + 99));
  EXPECT_EQ(gone.code, 1);
  EXPECT_FALSE(gone.parent_id);
  genericcontainer<std::string> fields = queries.folderFields(a, 1, {"can_write", "can_delete"});
  EXPECT_TRUE(fields.get<bool>("can_write"));
  EXPECT_TRUE(fields.get<bool>("can_delete"));
  // Four queries, four copies; the one that found nothing counts as well.
  EXPECT_EQ(copies, 4);

  // No client to hand out: no request, no answer.
  const std::size_t requests = server->journal().size();
  // An empty optional stands for having no current client. folderFields then returns a container
  // without the key, so callers should test has_key before reading a value.
  ClientPlatformQueries none([] { return std::optional<apifunctions>(); });
  EXPECT_FALSE(none.folderInfos(static_cast<std::uint64_t>(a), 0));
  EXPECT_EQ(none.fileParentId(static_cast<std::uint64_t>(file)).code, 11);
  EXPECT_EQ(none.folderParentId(static_cast<std::uint64_t>(a)).code, 11);
  EXPECT_FALSE(none.folderFields(a, 1, {"can_write"}).has_key("can_write"));
  // An unchanged journal shows that the four calls above ended before sending anything.
  EXPECT_EQ(server->journal().size(), requests);
}
