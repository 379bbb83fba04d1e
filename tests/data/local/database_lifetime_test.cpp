#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/errors.h"
#include "data/local/pos_database.h"
#include "run_task.h"
#include "temp_data_dir.h"

// Deleting the handle while work is queued: the queued work still runs, the worker stops before
// the tables go, and every caller resumes with its result (these tests also run under
// AddressSanitizer).
namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

OutboxCompanion event(int i) {
  OutboxCompanion row;
  row.operationUuid = QStringLiteral("op-%1").arg(i);
  row.type = QStringLiteral("order.created");
  row.payloadJson = QStringLiteral("{}");
  row.createdAt = QDateTime::fromSecsSinceEpoch(1714558530);
  return row;
}

// Opens a gate from another thread a little later, while the test's thread is in the delete.
struct LateGate {
  std::atomic<bool> open{false};
  std::thread opener;
  void openSoon() {
    opener = std::thread([this] {
      std::this_thread::sleep_for(100ms);
      open = true;
    });
  }
  void wait() const {
    while (!open) std::this_thread::sleep_for(1ms);
  }
  ~LateGate() {
    if (opener.joinable()) opener.join();
  }
};

// What the file holds, read through a fresh handle.
int64_t storedEvents(const QString& path) {
  PosDatabase again(LazyConnection{[path] { return path; }});
  return runTask(again.count(again.outbox));
}

TEST(DatabaseLifetime, DeletedDuringItsFirstOpen) {
  const QString path = test::testDataDir() + QStringLiteral("/lumivo.sqlite");
  LateGate gate;
  std::atomic<bool> opening{false};
  auto db = std::make_unique<PosDatabase>(LazyConnection{[path, &gate, &opening] {
    opening = true;
    gate.wait();
    return path;
  }});
  auto first = db->count(db->orders);  // starts the open, which runs the migration
  std::vector<QCoro::Task<int64_t>> writes;
  for (int i = 0; i < 100; ++i) writes.push_back(db->insert(db->outbox, event(i)));
  while (!opening) std::this_thread::yield();
  gate.openSoon();
  db.reset();  // waits for the open and every unit queued behind it

  EXPECT_EQ(runTask(std::move(first)), 0);
  for (auto& write : writes) EXPECT_GT(runTask(std::move(write)), 0);
  Connection c;
  c.open(path);
  EXPECT_EQ(c.userVersion(), PosDatabase::schemaVersion);  // the migration ran whole
  c.close();
  EXPECT_EQ(storedEvents(path), 100);
}

TEST(DatabaseLifetime, DeletedWithAHundredQueuedWrites) {
  const QString path = test::testDataDir() + QStringLiteral("/lumivo.sqlite");
  auto db = std::make_unique<PosDatabase>(LazyConnection{[path] { return path; }});
  runTask(db->count(db->outbox));
  LateGate gate;
  std::atomic<bool> started{false};
  auto busy = db->run([&gate, &started](Connection& c) {
    started = true;
    gate.wait();
    c.execute("CREATE TABLE IF NOT EXISTS scratch (x)");
  });
  std::vector<QCoro::Task<int64_t>> writes;
  for (int i = 0; i < 100; ++i) writes.push_back(db->insert(db->outbox, event(i)));
  while (!started) std::this_thread::yield();
  gate.openSoon();
  db.reset();

  EXPECT_NO_THROW(runTask(std::move(busy)));  // it was running: it finishes
  for (auto& write : writes) EXPECT_GT(runTask(std::move(write)), 0);  // nothing queued is lost
  EXPECT_EQ(storedEvents(path), 100);
}

// Work that ran before the delete still resumes its caller with its result, although the
// handle is gone by the time the event loop delivers it; a live query of it stays quiet.
TEST(DatabaseLifetime, WorkThatRanStillResumesItsCaller) {
  const QString path = test::testDataDir() + QStringLiteral("/lumivo.sqlite");
  auto db = std::make_unique<PosDatabase>(LazyConnection{[path] { return path; }});
  std::unique_ptr<LiveQueryBase> live(db->watch(select(db->outbox)));
  runTask(db->count(db->outbox));
  std::vector<QCoro::Task<int64_t>> writes;
  for (int i = 0; i < 10; ++i) writes.push_back(db->insert(db->outbox, event(i)));
  std::atomic<bool> ran{false};
  auto last = db->run([&ran](Connection&) { ran = true; });
  while (!ran) std::this_thread::yield();  // every write has run; none has resumed yet
  db.reset();

  for (auto& write : writes) EXPECT_GT(runTask(std::move(write)), 0);
  EXPECT_NO_THROW(runTask(std::move(last)));
  test::processEventsFor(20ms);
  EXPECT_EQ(storedEvents(path), 10);
}

}  // namespace
}  // namespace corvanta
