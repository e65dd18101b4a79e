// Class factories, interfaces, reference counts and unloading, on one thread and on many.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "extfixture.h"
#include "scriptedserver.h"

namespace com = oscompat::com;
using com::com_ptr;

namespace {

// One class, the library that serves it, and the interfaces its object must give or refuse.
// `answers` must not be empty, because the test creates the object through its first entry.
struct class_case {
  std::string dll;
  com::CLSID clsid;
  std::vector<com::IID> answers;  // IUnknown is always answered
  std::vector<com::IID> refuses;
};

// One class from each library. The refused interfaces are mostly ones that another class in the
// list answers, so an object that said yes to everything would be caught.
std::vector<class_case> classes() {
  const com::IID IID_ICheckedOverlay = com::make_guid("{D0212240-3A8C-429C-AC68-4E37D27CBE1C}");
  const com::IID IID_ICVCopyHook = com::make_guid("{ECFA6099-896F-4CDD-AD66-B39E340D374F}");
  return {
      {extfixture::overlays_dll(), com::make_guid("{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}"),
       {IID_ICheckedOverlay, com::IID_IDispatch, com::IID_IShellIconOverlayIdentifier},
       {com::IID_IContextMenu, com::IID_ICopyHookW, IID_ICVCopyHook}},
      {extfixture::context_menu_dll(), com::make_guid("{8EC64DA3-7EA4-4DF4-8733-0293A947C251}"),
       {com::IID_IShellExtInit, com::IID_IContextMenu},
       {com::IID_IDispatch, com::IID_IShellIconOverlayIdentifier}},
      {extfixture::copy_hook_dll(), com::make_guid("{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}"),
       {com::IID_ICopyHookW, IID_ICVCopyHook, com::IID_IDispatch},
       {com::IID_IContextMenu, IID_ICheckedOverlay}},
  };
}

}  // namespace

TEST(ExtensionLifetime, FactoriesAndObjectsAnswerAsComAsks) {
  for (const class_case& c : classes()) {
    auto lib = com::server_library::load(c.dll);
    ASSERT_TRUE(lib) << c.dll;
    void* none = nullptr;
    // A null place for the result must be reported, not written through.
    EXPECT_EQ(lib->DllGetClassObject(c.clsid, com::IID_IClassFactory, nullptr), com::E_POINTER);
    // IID_IDispatch stands in as a class id that the library does not serve.
    EXPECT_EQ(lib->DllGetClassObject(com::IID_IDispatch, com::IID_IClassFactory, &none), com::CLASS_E_CLASSNOTAVAILABLE);
    com_ptr<com::IClassFactory> factory;
    ASSERT_EQ(lib->DllGetClassObject(c.clsid, com::IID_IClassFactory, factory.out()), com::S_OK);
    EXPECT_EQ(lib->DllCanUnloadNow(), com::S_FALSE);  // the factory lives

    com_ptr<com::IUnknown> object, outer;
    // `outer` has two uses: it is the would-be aggregating object that the factory must turn down,
    // and later the second object whose identity must differ.
    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IUnknown, outer.out()), com::S_OK);
    EXPECT_EQ(factory->CreateInstance(outer.get(), com::IID_IUnknown, object.out()), com::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IClassFactory, object.out()), com::E_NOINTERFACE);
    ASSERT_EQ(factory->CreateInstance(nullptr, c.answers[0], object.out()), com::S_OK);
    // Every interface leads back to the same identity.
    for (const com::IID& iid : c.answers) {
      // COM identity is the pointer obtained by asking for IUnknown, so the pointers compared come
      // from such a query and never from `as` itself. These pointers live for one round only,
      // which gives their references back before the unloading checks.
      com_ptr<com::IUnknown> as, identity;
      ASSERT_EQ(object->QueryInterface(iid, as.out()), com::S_OK) << com::to_string(iid);
      ASSERT_EQ(as->QueryInterface(com::IID_IUnknown, identity.out()), com::S_OK);
      com_ptr<com::IUnknown> first;
      outer->QueryInterface(com::IID_IUnknown, first.out());
      EXPECT_NE(identity.get(), first.get());  // two objects, two identities
      com_ptr<com::IUnknown> again;
      object->QueryInterface(com::IID_IUnknown, again.out());
      EXPECT_EQ(identity.get(), again.get());
    }
    for (const com::IID& iid : c.refuses) {
      // `p` starts out non-null, so finding it null afterwards proves that the refusal cleared it,
      // as COM requires of a failed QueryInterface.
      void* p = &none;
      EXPECT_EQ(object->QueryInterface(iid, &p), com::E_NOINTERFACE) << com::to_string(iid);
      EXPECT_EQ(p, nullptr);
    }
    {
      com_ptr<com::IDispatch> dispatch;
      // The context menu class refuses IDispatch and skips this block; for the other two the
      // interface is present but its methods are not implemented. The block's scope releases the
      // pointer before unloading is tested.
      if (object->QueryInterface(com::IID_IDispatch, dispatch.out()) == com::S_OK) {
        com::UINT count = 7;
        EXPECT_EQ(dispatch->GetTypeInfoCount(&count), com::E_NOTIMPL);
        EXPECT_EQ(dispatch->Invoke(0, com::IID_IUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr), com::E_NOTIMPL);
      }
    }

    // A lock keeps the library; so does any object.
    EXPECT_EQ(factory->LockServer(com::TRUE), com::S_OK);
    // With both objects and the factory released, the lock alone is left to make the library
    // answer S_FALSE.
    object.reset();
    outer.reset();
    factory.reset();
    EXPECT_EQ(lib->DllCanUnloadNow(), com::S_FALSE);
    // The lock counts for the library, not for the factory that took it, so a new factory can undo
    // it.
    ASSERT_EQ(lib->DllGetClassObject(c.clsid, com::IID_IClassFactory, factory.out()), com::S_OK);
    EXPECT_EQ(factory->LockServer(com::FALSE), com::S_OK);
    factory.reset();
    EXPECT_EQ(lib->DllCanUnloadNow(), com::S_OK);
  }
}

// The file manager calls its extensions from many threads at once: the answers are those of
// one thread, and once everything is released every library may go.
TEST(ExtensionLifetime, ManyThreadsGetTheSameAnswersAndTheLibrariesCanUnloadAfter) {
  extfixture::register_libraries();
  program_script s;
  s.root = "/home/u/Sync";
  s.states = {{"/home/u/Sync/a", "1 1"}, {"/home/u/Sync/b", "3 1"}, {"/home/u/Sync/c", "5 3"}};
  s.menu = "separator;menu 'Quelt' icon logo_icon;choice 3 'Share by link' icon dlink_icon;end;separator;";
  s.move = "6";
  scripted_server server(s.as_script());
  const com::CLSID handler = com::make_guid("{8EC64DA3-7EA4-4DF4-8733-0293A947C251}");

  // Runs overlays, context menu and copy hook once and returns every answer as one text, so that
  // passes compare with a single equality. The COM users are locals, so each thread creates its
  // own; the server is shared.
  auto one_pass = [&] {
    std::string out;
    explorerhost::overlay_set overlays;
    for (const char* p : {"/home/u/Sync/a", "/home/u/Sync/b", "/home/u/Sync/c", "/tmp/x"}) {
      out += std::string(p) + ":";
      for (const auto& k : overlays.members(p)) out += " " + k;
      out += "\n";
    }
    explorerhost::context_menu menu(handler);
    out += std::to_string(menu.initialize({"/home/u/Sync/a"}));
    out += " " + std::to_string(menu.query(100)) + "\n";
    out += explorerhost::dump_menu(menu.menu());
    out += std::to_string(menu.invoke(0)) + "\n";
    for (com::UINT answer : explorerhost::copy_hook_answers(com::FO_MOVE, "/home/u/Sync/a", "/tmp/a")) {
      out += std::to_string(answer) + "\n";
    }
    return out;
  };
  // The single-threaded pass is the reference. It also reaches the server, which is the extra 1 in
  // the counts below: 1 + 8 * 5 = 41.
  const std::string expected = one_pass();
  // These two checks make sure that the reference holds real answers; otherwise passes that all
  // failed alike would compare equal.
  ASSERT_NE(expected.find("/home/u/Sync/b: 04_FW_Locked 05_FW_LockedByOther"), std::string::npos) << expected;
  ASSERT_NE(expected.find("Share by link #100 picture 219 16x16"), std::string::npos) << expected;

  constexpr int kThreads = 8, kPasses = 5;
  // Sized before the threads start, and each pass writes its own slot, so no lock is needed:
  // thread 2, pass 3 writes slot 2 * 5 + 3 = 13.
  std::vector<std::string> results(kThreads * kPasses);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads wait here until all eight have arrived, so that the first passes, which may meet
      // at loading the libraries, overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int p = 0; p < kPasses; ++p) results[t * kPasses + p] = one_pass();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
  // The menu command may reach the server after invoke has returned, so its count is waited for.
  // The copy hook needs the program's answer before it can return, so its count is compared
  // directly.
  EXPECT_TRUE(testenv::wait_until([&] { return server.count("cmd|3|/home/u/Sync/a") == 1 + kThreads * kPasses; }));
  EXPECT_EQ(server.count("m|"), 1 + kThreads * kPasses);

  EXPECT_EQ(com::co_loaded_libraries().size(), 3u);
  // The return value is the number of libraries unloaded; a reference leaked by any thread would
  // keep its library loaded and lower it.
  EXPECT_EQ(com::co_free_unused_libraries(), 3);
  EXPECT_TRUE(com::co_loaded_libraries().empty());
}

// Each load sets up a log and (for two of them) a crash filter; each unload gives all of it
// back, so a host that loads and unloads its extensions again and again does not grow.
TEST(ExtensionLifetime, ALoadAndUnloadCycleLeavesNoMemoryBehind) {
  for (const std::string& dll : {extfixture::overlays_dll(), extfixture::context_menu_dll(),
                                 extfixture::copy_hook_dll()}) {
    // A failed assertion leaves only this lambda, not the test, so the remaining cycles still run.
    auto cycle = [&] {
      auto lib = com::server_library::load(dll);
      ASSERT_TRUE(lib) << dll;
      ASSERT_EQ(lib->DllCanUnloadNow(), com::S_OK);
    };
    cycle();  // the loader's own first-time allocations
    constexpr int kCycles = 40;
    // mallinfo2 gives the bytes that malloc has handed out and not got back, for the whole
    // process.
    const std::size_t before = ::mallinfo2().uordblks;
    for (int i = 0; i < kCycles; ++i) cycle();
    const std::size_t after = ::mallinfo2().uordblks;
    // The limit leaves room for noise: 40 cycles may grow by less than 40 * 256 = 10240 bytes in
    // total. The message's subtraction is unsigned, but it is evaluated only on failure, when
    // `after` is the larger.
    EXPECT_LT(after, before + kCycles * 256) << dll << ": " << (after - before) / kCycles << " bytes per cycle";
  }
}
