/*
 * Checks the exception type that carries a code, a text and optional details such as a call stack,
 * and the register through which one thread asks another to stop. Exceptions collect a frame at
 * each re-raise, and their copies must stay independent, because a copy may be kept in a slot and
 * thrown later in another thread. The register stores a request under the target's thread id, and
 * the target raises it itself at its next check().
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "oscompat/threadid.h"
#include "runtime/corvaneexception.h"

using stack_t_ = std::list<std::string>;

TEST(CorvaneException, ConstructionWithAndWithoutName) {
  corvaneexception e(8, "corvaneexception::PathTooLong", "genericfilesystem::move_with_rename()");
  EXPECT_EQ(e.code, 8);
  EXPECT_STREQ(e.what(), "corvaneexception::PathTooLong");
  EXPECT_EQ(e.call_stack(), stack_t_{"genericfilesystem::move_with_rename()"});

  // With an empty frame name no details are created at all, which differs from having an empty
  // call stack stored.
  corvaneexception bare(12, "", "");
  EXPECT_FALSE(bare.has_details());
  EXPECT_TRUE(bare.call_stack().empty());

  corvaneexception slot;
  EXPECT_EQ(slot.code, 0);
  EXPECT_STREQ(slot.what(), "");
  EXPECT_FALSE(slot.has_details());
}

TEST(CorvaneException, AddCallStackOnBareExceptionCreatesDetails) {
  corvaneexception bare(4, "", "");
  corvaneexception raised = corvaneexception::add_call_stack(bare, "caller()");
  // The frame is added to the argument itself and the result is a copy of it, so the original now
  // has details too.
  EXPECT_TRUE(bare.has_details());
  EXPECT_EQ(raised.call_stack(), stack_t_{"caller()"});
  EXPECT_EQ(raised.code, 4);
}

namespace {
void move_with_rename() { throw corvaneexception(8, "corvaneexception::PathTooLong", "genericfilesystem::move_with_rename()"); }
void first_level() {
  try {
    move_with_rename();
  } catch (corvaneexception& e) {
    // Caught by non-const reference because add_call_stack() writes to the exception it is given.
    // What gets thrown is the returned copy.
    throw corvaneexception::add_call_stack(e, "first()");
  }
}
void second_level() {
  try {
    first_level();
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, "second()");
  }
}
}  // namespace

TEST(CorvaneException, CallStackGrowsThroughReRaises) {
  try {
    second_level();
    FAIL() << "not raised";
  } catch (const corvaneexception& e) {
    EXPECT_EQ(e.code, 8);
    EXPECT_STREQ(e.what(), "corvaneexception::PathTooLong");
    // Frames are appended, so the place of the first throw comes first and the outermost caller
    // last.
    EXPECT_EQ(e.call_stack(), (stack_t_{"genericfilesystem::move_with_rename()", "first()", "second()"}));
  }
}

TEST(CorvaneException, CopiesNeverShareDetails) {
  corvaneexception src(10, "Insufficient Storage sur create_empty_file", "apifunctions::upload_file_by_blocks()");
  corvaneexception copy(src);
  // Written after copying: if the two shared their details, the value would appear in src as well.
  // The assigned object below is tested the other way round, by changing the source.
  copy.set_detail<unsigned long long>("ex_file_size", 123456789ull);
  EXPECT_FALSE(src.has_detail("ex_file_size"));
  EXPECT_EQ(copy.get_detail<unsigned long long>("ex_file_size"), 123456789ull);

  corvaneexception assigned;
  assigned = src;
  src.set_detail<unsigned long long>("ex_file_size", 5ull);
  EXPECT_FALSE(assigned.has_detail("ex_file_size"));
  EXPECT_EQ(assigned.code, 10);
  EXPECT_STREQ(assigned.what(), "Insufficient Storage sur create_empty_file");
  // The result is not needed, since the call also changes src. The earlier copies must still show
  // a single frame.
  corvaneexception::add_call_stack(src, "more()");
  EXPECT_EQ(assigned.call_stack(), stack_t_{"apifunctions::upload_file_by_blocks()"});
  EXPECT_EQ(copy.call_stack(), stack_t_{"apifunctions::upload_file_by_blocks()"});

  // Assigning an exception without details clears the target's.
  corvaneexception bare(14, "", "");
  assigned = bare;
  EXPECT_FALSE(assigned.has_details());
  EXPECT_EQ(assigned.code, 14);
}

TEST(CorvaneException, SelfAssignmentKeepsEverything) {
  corvaneexception e(6, "Probleme de droits sur create_empty_file", "apifunctions::get_file_parts()");
  e.set_detail<unsigned long long>("ex_file_size", 1ull);
  corvaneexception& same = e;
  // Source and target are one object here. An assignment that cleared its own details before
  // copying would lose the stack and the file size.
  e = same;
  EXPECT_EQ(e.code, 6);
  EXPECT_STREQ(e.what(), "Probleme de droits sur create_empty_file");
  EXPECT_EQ(e.call_stack(), stack_t_{"apifunctions::get_file_parts()"});
  EXPECT_EQ(e.get_detail<unsigned long long>("ex_file_size"), 1ull);
}

TEST(CorvaneException, SlotCarriesAnExceptionAcrossThreads) {
  corvaneexception slot;
  std::thread t([&] {
    try {
      throw corvaneexception(19, "", "apifunctions::get_file_parts()");
    } catch (const corvaneexception& e) {
      slot = e;
    }
  });
  // The join comes before the slot is read, so the worker's write is complete and no lock is
  // needed.
  t.join();
  try {
    throw slot;
  } catch (const corvaneexception& e) {
    EXPECT_EQ(e.code, 19);
    EXPECT_EQ(e.call_stack(), stack_t_{"apifunctions::get_file_parts()"});
  }
}

// A worker thread polls the register while another thread asks it to stop.
TEST(ThreadInterrupts, RequestIsRaisedOnceInTargetThreadWithFirstReason) {
  std::mutex m;
  std::condition_variable cv;
  std::uint32_t worker_id = 0;
  bool requested = false;
  int raised = 0;
  // This and had_stack start with values that the checks at the end reject, so a check() that
  // never raises cannot pass unnoticed.
  int code = -1;
  std::string reason;
  bool had_stack = true;
  bool second_check_clean = false;

  std::thread worker([&] {
    {
      std::lock_guard<std::mutex> lock(m);
      worker_id = oscompat::current_thread_id();
    }
    cv.notify_all();
    {
      std::unique_lock<std::mutex> lock(m);
      // The worker waits until both requests are registered, so its first check() is sure to meet
      // them.
      cv.wait(lock, [&] { return requested; });
    }
    try {
      thread_interrupts::instance()->check();
    } catch (const corvaneexception& e) {
      ++raised;
      code = e.code;
      reason = e.what();
      had_stack = e.has_details();
    }
    try {
      thread_interrupts::instance()->check();
      second_check_clean = true;
    } catch (const corvaneexception&) {
      ++raised;
    }
  });

  {
    std::unique_lock<std::mutex> lock(m);
    // Zero stands for "not published yet", which relies on thread ids never being zero; the last
    // test checks this for a thread of its own.
    cv.wait(lock, [&] { return worker_id != 0; });
  }
  // Our own check does not consume the worker's request.
  thread_interrupts::instance()->request(worker_id, "InterruptUpload");
  // A second request for the same thread does not replace the first: the reason raised is still
  // "InterruptUpload".
  thread_interrupts::instance()->request(worker_id, "TaskDeleted");
  EXPECT_NO_THROW(thread_interrupts::instance()->check());
  {
    std::lock_guard<std::mutex> lock(m);
    requested = true;
  }
  cv.notify_all();
  worker.join();

  // The first check() uses up the request, so the second one passes and the count stays at 1.
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(reason, "InterruptUpload");
  EXPECT_FALSE(had_stack);
  EXPECT_TRUE(second_check_clean);
}

TEST(ThreadInterrupts, EmptyReasonIsRaisedAsEmptyText) {
  const std::uint32_t self = oscompat::current_thread_id();
  // An empty reason is still a request: check() must go by whether an entry exists, not by whether
  // its text is filled.
  thread_interrupts::instance()->request(self, "");
  try {
    thread_interrupts::instance()->check();
    FAIL() << "not raised";
  } catch (const corvaneexception& e) {
    EXPECT_EQ(e.code, 5);
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_NO_THROW(thread_interrupts::instance()->check());
}

TEST(ThreadInterrupts, ThreadIdsDifferBetweenThreads) {
  std::uint32_t other = 0;
  std::thread t([&] { other = oscompat::current_thread_id(); });
  t.join();
  // The other thread has ended, but this one was alive throughout, so its id cannot have been
  // handed out again.
  EXPECT_NE(other, oscompat::current_thread_id());
  EXPECT_NE(other, 0u);
}
