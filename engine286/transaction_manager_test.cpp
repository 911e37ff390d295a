// The transaction manager on its own: admission while open and while a
// close waits, and who loads the shared root view.
#include "engine286/transaction_manager.h"

#include "engine286/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Manager = dbTransactionManager;

// A manager of a database that is never opened: only the bookkeeping is
// used, no lock.
struct Bookkeeping {
  dbDatabase db;
  dbMappedFile file;
  dbRootView rootView{file};
  dbLockObjects locks;
  // Declared after db, rootView and locks because members initialise in declaration order and the
  // manager is built from all three; rootView likewise follows file.
  Manager txns{dbInternals(db), rootView, locks};
};

// Runs shutOutTransactions(closer) on its own thread; done() says whether
// it has returned.
class Closer {
 public:
  // The thread starts here, in the initialiser list, so shutOutTransactions may already be running
  // when the constructor returns.
  Closer(Manager& txns, dbDatabaseThreadContext* closer)
      : thread([&txns, closer, this] {
          txns.shutOutTransactions(closer);
          finished = true;
        }) {}
  // Leaving a Closer's scope blocks until shutOutTransactions has returned, even when waitDone
  // gave up.
  ~Closer() { thread.join(); }
  bool done() const { return finished; }
  // Until the close has begun: new transactions are turned away from then on.
  static void waitUntilClosing(Manager const& txns) {
    while (txns.isOpenForTransactions()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // True once it has returned within five seconds.
  bool waitDone() {
    // 5000 rounds of at least 1 ms each give the close at least five seconds before false comes
    // back.
    for (int i = 0; i < 5000 && !finished; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return finished;
  }

 private:
  // Declared before thread, so it is already false when the thread that sets it starts; atomic
  // because that thread writes it while the test thread polls it.
  std::atomic<bool> finished{false};
  std::thread thread;
};

TEST(TransactionManagerTest, AdmitsOnlyWhileOpen) {
  Bookkeeping b;
  Manager& txns = b.txns;
  dbDatabaseThreadContext ctx;
  EXPECT_FALSE(txns.admit(&ctx)) << "closed: turned away";
  txns.openForTransactions();
  {
    Manager::dbVisit visit(txns, &ctx);
    EXPECT_TRUE(visit);
    EXPECT_TRUE(ctx.admitted);
    EXPECT_EQ(ctx.visits, 1);
  }
  EXPECT_FALSE(ctx.admitted) << "the last visit of a context outside the view ends its admission";
  EXPECT_EQ(ctx.visits, 0);
}

TEST(TransactionManagerTest, CloseWaitsForVisitsAndTurnsNewOnesAway) {
  Bookkeeping b;
  Manager& txns = b.txns;
  txns.openForTransactions();
  dbDatabaseThreadContext inside, newcomer, closing;
  // Held in a unique_ptr so the visit can end midway through the closer's scope, at visit.reset()
  // below.
  auto visit = std::make_unique<Manager::dbVisit>(txns, &inside);
  ASSERT_TRUE(*visit);
  {
    Closer closer(txns, &closing);
    Closer::waitUntilClosing(txns);
    // Gives a close that wrongly ignores the open visit time to return, so the done() check can
    // catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closer.done()) << "a visit under way is waited for";
    EXPECT_FALSE(txns.admit(&newcomer)) << "new transactions are turned away while closing";
    // This extra admission is balanced by the endVisit(&inside) below, leaving only the visit made
    // above; admit(&closing) is balanced by endVisit(&closing) after the scope.
    EXPECT_TRUE(txns.admit(&inside)) << "a context admitted already goes on";
    EXPECT_TRUE(txns.admit(&closing)) << "the closer's own context is let in";
    txns.endVisit(&inside);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closer.done()) << "still one visit of another context under way";
    visit.reset();
    EXPECT_TRUE(closer.waitDone()) << "only the closer's own context is left admitted";
  }
  txns.endVisit(&closing);
  txns.endOfOpen();
  EXPECT_TRUE(txns.isClosed());
  EXPECT_FALSE(txns.admit(&newcomer));
}

TEST(TransactionManagerTest, ReadersInTheRootViewStayAdmittedUntilTheyLeaveIt) {
  Bookkeeping b;
  Manager& txns = b.txns;
  txns.openForTransactions();
  dbDatabaseThreadContext reader;
  {
    Manager::dbVisit visit(txns, &reader);
    Manager::dbHold hold(txns);
    reader.readAccess = true;
    txns.enterRootViewHeld(hold, &reader);
    // The visit ends under the same hold in which the reader entered the view, so from here only
    // the view keeps the context admitted.
    visit.endInsideHold(hold);
  }
  EXPECT_TRUE(reader.admitted) << "holding the view keeps the context admitted without a visit";
  // A null closer has no context of its own to let through, so the reader alone keeps the close
  // waiting.
  Closer closer(txns, nullptr);
  Closer::waitUntilClosing(txns);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closer.done()) << "close waits for the reader's transaction";
  {
    Manager::dbHold hold(txns);
    txns.leaveRootViewHeld(hold, &reader);
    reader.readAccess = false;
    // With the view left and readAccess cleared, this ends the reader's admission, which lets the
    // close return.
    txns.settleAdmissionHeld(hold, &reader);
  }
  EXPECT_TRUE(closer.waitDone());
  EXPECT_FALSE(reader.admitted);
}

TEST(TransactionManagerTest, WhoLoadsTheRootView) {
  // Writers load it always; a reader only when nobody else of the process
  // reads through it.
  struct Case {
    char const* what;
    bool write;
    bool otherInView;
    bool loads;
  };
  Case const cases[] = {
      {"lone reader", false, false, true},
      {"reader beside another", false, true, false},
      {"writer", true, false, true},
  };
  for (Case const& c : cases) {
    // A fresh manager per case, so a context entered into the view by an earlier case cannot
    // change the answer.
    Bookkeeping b;
  Manager& txns = b.txns;
    txns.openForTransactions();
    dbDatabaseThreadContext other, ctx;
    Manager::dbHold hold(txns);
    if (c.otherInView) txns.enterRootViewHeld(hold, &other);
    ctx.writeAccess = c.write;
    EXPECT_EQ(txns.mustLoadRootView(hold, &ctx), c.loads) << c.what;
    txns.enterRootViewHeld(hold, &ctx);
    // Skipped for the writer: only a reader is expected to stop needing a load once it is in the
    // view itself.
    if (!c.write) {
      EXPECT_FALSE(txns.mustLoadRootView(hold, &ctx)) << c.what << ": a reader in the view keeps it";
    }
  }
}

}  // namespace
