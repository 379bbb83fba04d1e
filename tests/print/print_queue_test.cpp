/*
 * Drives PrintService against printers faked on local ports and checks what becomes of each job in
 * the print queue table. A job enters either through a print that fails or through insertRow,
 * which places it in a chosen state; flush, retryJob or retryAll then moves it, and rows() is read
 * again to see the result. The order of calls matters: the printer must be set before the send,
 * and waitForEnded comes before its connections or bytes are examined. The first group follows the
 * job states and the attempt count, the second how a send ends when the printer accepts the
 * connection and then misbehaves.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include "print_service_fixture.h"

namespace corvanta {
namespace {

using test::FakePrinter;
using test::runTask;

class PrintQueue : public test::PrintServiceTest {
 protected:
  // Nothing listens on this port, so a send fails with kUnreachable and its job stays in the
  // queue.
  void printerDown() { useNetworkPrinter(test::closedPort()); }
};

// The direct print that fails writes the row with 0 attempts: that first try is not counted, so
// the job still has its eight passes ahead. A second print of the same order returns false as well
// but adds no row.
TEST_F(PrintQueue, AFailedReceiptWaitsOnceForItsExactReference) {
  printerDown();
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0042"));
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  ASSERT_EQ(rows().size(), 1u);
  // A copy, because its id is needed below to change this very row after others have joined the
  // table.
  const PrintOutboxData first = rows()[0];
  EXPECT_EQ(first.type, QStringLiteral("receipt"));
  EXPECT_EQ(first.status, QStringLiteral("pending"));
  EXPECT_EQ(first.attempts, 0);
  EXPECT_EQ(first.lastError, PrintService::kUnreachable) << "why it waits, at once";
  // Compared as parsed JSON, so the content counts and not the spacing of the stored text.
  EXPECT_EQ(parseJson(first.payloadJson),
            std::optional<Json>(test::queuedTicket(receipts[QStringLiteral("u1")])));

  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  EXPECT_EQ(rows().size(), 1u) << "the same order already waits";

  // A pattern would take "_" and case for any character: these are other orders.
  addReceipt(QStringLiteral("u2"), QStringLiteral("CMD_0042"));
  addReceipt(QStringLiteral("u3"), QStringLiteral("cmd-0042"));
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u2"))));
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u3"))));
  EXPECT_EQ(rows().size(), 3u);

  // Once it has failed for good, a new print of the order waits again.
  PrintOutboxCompanion failed;
  // The failed row stays in the table but no longer counts as waiting, so the next print of u1
  // takes the count from 3 to 4.
  failed.status = QStringLiteral("failed");
  runTask(db.update(db.printOutbox, db.printOutbox.id == first.id, failed));
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  EXPECT_EQ(rows().size(), 4u);
}

// The duplicate test concerns an order's receipt. The same day report asked for twice gives two
// rows, and the session report makes three.
TEST_F(PrintQueue, ReportsAreNeverHeldBackAsDuplicates) {
  printerDown();
  const Json report = Json::object({{"date", "2026-12-19"}});
  EXPECT_FALSE(runTask(service->printDayReport(report)));
  EXPECT_FALSE(runTask(service->printDayReport(report)));
  EXPECT_FALSE(runTask(service->printSessionReport(report)));
  ASSERT_EQ(rows().size(), 3u);
  EXPECT_EQ(rows()[0].type, QStringLiteral("day_report"));
  EXPECT_EQ(rows()[2].type, QStringLiteral("session_report"));
}

// The limit at its edge: the seventh failed pass leaves the job pending with 7 attempts, the
// eighth makes it failed with 8. The ninth pass skips it, so the count stays at 8.
TEST_F(PrintQueue, EightFailedPassesStopTheJobAndRetryAllPrintsIt) {
  printerDown();
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0001"));
  runTask(service->printOrderReceipt(QStringLiteral("u1")));
  for (int pass = 1; pass <= 7; ++pass) EXPECT_EQ(runTask(service->flush()), 0);
  EXPECT_EQ(rows()[0].attempts, 7);
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));
  EXPECT_EQ(rows()[0].lastError, PrintService::kUnreachable);
  EXPECT_EQ(runTask(service->flush()), 0);
  EXPECT_EQ(rows()[0].attempts, 8);
  EXPECT_EQ(rows()[0].status, QStringLiteral("failed"));
  // On the last attempt the printer's error gives way to a message telling the person what to do.
  EXPECT_EQ(rows()[0].lastError,
            QStringLiteral("Ticket conservé : impression automatique arrêtée après 8 tentatives. "
                           "Réessayez ou supprimez-le depuis la file d’impression."));
  EXPECT_EQ(runTask(service->flush()), 0) << "failed jobs wait for a person";
  EXPECT_EQ(rows()[0].attempts, 8);

  FakePrinter printer;
  useNetworkPrinter(printer.port());
  // retryAll takes up the failed job with its attempts back at 0 and its error cleared; without
  // that reset it would still be at the limit of 8.
  EXPECT_EQ(runTask(service->retryAll()), 1);
  EXPECT_EQ(rows()[0].status, QStringLiteral("done"));
  EXPECT_EQ(rows()[0].attempts, 0);
  EXPECT_EQ(rows()[0].lastError, std::nullopt);
  ASSERT_TRUE(printer.waitForEnded(1));
  // allBytes covers all the connections, so a second copy or a stray byte would fail here too.
  EXPECT_EQ(printer.allBytes(),
            test::testBytesOf(test::queuedTicket(receipts[QStringLiteral("u1")])));
}

// The printer works here, so the absence of connections proves that the limit is checked before
// the send. The message also differs from the one written after an eighth failure.
TEST_F(PrintQueue, APendingJobWithEightAttemptsIsStoppedWithoutAnAttempt) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  insertRow(QStringLiteral("pending"), 8, receiptPayload(QStringLiteral("A")));
  EXPECT_EQ(runTask(service->flush()), 0);
  EXPECT_EQ(rows()[0].status, QStringLiteral("failed"));
  EXPECT_EQ(rows()[0].lastError, QStringLiteral("Nombre maximal de tentatives atteint."));
  EXPECT_TRUE(printer.connections().empty());
}

TEST_F(PrintQueue, APausedQueuePrintsNothingButStillTakesBackInterruptedJobs) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  // This service has not flushed yet, so a row found as "printing" is taken for one that an
  // earlier process left in the middle of a send.
  const int64_t interrupted =
      insertRow(QStringLiteral("printing"), 2, receiptPayload(QStringLiteral("A")));
  const int64_t waiting =
      insertRow(QStringLiteral("pending"), 0, receiptPayload(QStringLiteral("B")));
  runTask(service->setPrintPaused(true));
  EXPECT_TRUE(runTask(service->printPaused()));
  // The pass puts the interrupted job back to pending before it heeds the pause, and keeps its 2
  // attempts: being interrupted is not counted as a failure.
  EXPECT_EQ(runTask(service->flush()), 0);
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));
  EXPECT_EQ(rows()[0].attempts, 2);
  EXPECT_TRUE(printer.connections().empty());
  // A person's retry ignores the pause.
  EXPECT_TRUE(runTask(service->retryJob(waiting)));
  EXPECT_EQ(rows()[1].status, QStringLiteral("done"));
  runTask(service->setPrintPaused(false));
  // One job is left, the interrupted one, as the retry has already printed the other. Hence two
  // connections in all.
  EXPECT_EQ(runTask(service->flush()), 1);
  EXPECT_EQ(rows()[0].id, interrupted);
  EXPECT_EQ(rows()[0].status, QStringLiteral("done"));
  ASSERT_TRUE(printer.waitForEnded(2));
  EXPECT_EQ(printer.connections().size(), 2u);
}

TEST_F(PrintQueue, PausingDuringAPassFinishesTheJobBeingSentAndStopsThere) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  for (const char* ref : {"A", "B", "C"}) {
    insertRow(QStringLiteral("pending"), 0, receiptPayload(QString::fromLatin1(ref)));
  }
  // The hook cannot await, so it starts the write and leaves the task here. The test for an empty
  // optional starts it once, although the hook may run for several tickets.
  std::optional<QCoro::Task<>> pausing;
  onRender = [&] {
    if (!pausing) pausing.emplace(settings.setPrintPaused(true));
  };
  // The pause is looked at between jobs: A, already under way, is finished, while B and C stay
  // pending without an attempt being counted.
  EXPECT_EQ(runTask(service->flush()), 1);
  EXPECT_EQ(rows()[0].status, QStringLiteral("done"));
  EXPECT_EQ(rows()[1].status, QStringLiteral("pending"));
  EXPECT_EQ(rows()[2].status, QStringLiteral("pending"));
  EXPECT_EQ(rows()[1].attempts, 0);
}

TEST_F(PrintQueue, AnInterruptedJobRetriedBeforeAnyFlushPrintsOnce) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  const int64_t id = insertRow(QStringLiteral("printing"), 1, receiptPayload(QStringLiteral("A")));
  // retryJob also takes back interrupted jobs first; otherwise it would refuse this row as one
  // being printed. The flush that follows must then find nothing left to send.
  EXPECT_TRUE(runTask(service->retryJob(id)));
  EXPECT_EQ(runTask(service->flush()), 0);
  ASSERT_TRUE(printer.waitForEnded(1));
  // Leaves time for a second connection to show up before they are counted.
  test::processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(printer.connections().size(), 1u);
  EXPECT_EQ(rows()[0].status, QStringLiteral("done"));
}

TEST_F(PrintQueue, ConcurrentFlushesShareOnePass) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  for (const char* ref : {"A", "B", "C"}) {
    insertRow(QStringLiteral("pending"), 0, receiptPayload(QString::fromLatin1(ref)));
  }
  const int64_t failed =
      insertRow(QStringLiteral("failed"), 8, receiptPayload(QStringLiteral("D")));
  // All three calls are made before any is awaited, so the last two find the first one's pass
  // running and share its count of 3. Separate passes could send the same tickets again.
  auto first = service->flush();
  auto second = service->flush();
  // With true a pass takes failed jobs too, as the last call of this test shows by printing D.
  // Joining a pass already running does not widen it.
  auto forced = service->flush(true);
  EXPECT_EQ(runTask(std::move(first)), 3);
  EXPECT_EQ(runTask(std::move(second)), 3);
  EXPECT_EQ(runTask(std::move(forced)), 3) << "a forced call during a pass gets its count";
  ASSERT_TRUE(printer.waitForEnded(3));
  test::processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(printer.connections().size(), 3u);
  EXPECT_EQ(rows()[3].id, failed);
  EXPECT_EQ(rows()[3].status, QStringLiteral("failed")) << "the forced call forced nothing";
  // The pass was forgotten: the next call starts a new one.
  EXPECT_EQ(runTask(service->flush(true)), 1);
}

TEST_F(PrintQueue, RetryJobLeavesAJobBeingPrintedAlone) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  runTask(service->flush());  // this process has taken back its interrupted jobs
  // Inserted after the flush on purpose: the row now stands for a send in progress, and printing
  // it again would give two copies. Before the first flush the same row would be taken back and
  // printed.
  const int64_t id = insertRow(QStringLiteral("printing"), 0, receiptPayload(QStringLiteral("A")));
  EXPECT_FALSE(runTask(service->retryJob(id)));
  // An id that is not in the table gives false, not an error.
  EXPECT_FALSE(runTask(service->retryJob(id + 100)));
  EXPECT_TRUE(printer.connections().empty());
}

// The retry starts again from 0 and its failure counts one. Counting on from 8 would put the job
// past the limit, and the next pass would stop it without trying.
TEST_F(PrintQueue, AFailedRetryCountsOneAttempt) {
  printerDown();
  const int64_t id = insertRow(QStringLiteral("failed"), 8, receiptPayload(QStringLiteral("A")));
  EXPECT_FALSE(runTask(service->retryJob(id)));
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));
  EXPECT_EQ(rows()[0].attempts, 1);
  EXPECT_EQ(rows()[0].lastError, PrintService::kUnreachable);
}

TEST_F(PrintQueue, AnUnreadablePayloadIsAFailedAttemptAndTheGoodOnesAroundItPrint) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  // Deep enough to exhaust the stack of code that recurses once per level.
  const QString deep = QString(100'000, QLatin1Char('[')) + QString(100'000, QLatin1Char(']'));
  // Three kinds of bad payload between two good ones: JSON that is not an object, text that is not
  // JSON, and the deep nesting. A pass that stopped at the first bad one would never reach B.
  const QString payloads[] = {receiptPayload(QStringLiteral("A")), QStringLiteral("[1,2]"),
                              QStringLiteral("not json"), deep,
                              receiptPayload(QStringLiteral("B"))};
  for (const QString& payload : payloads) insertRow(QStringLiteral("pending"), 0, payload);
  EXPECT_EQ(runTask(service->flush()), 2);
  ASSERT_TRUE(printer.waitForEnded(2));
  EXPECT_EQ(printer.connections().size(), 2u) << "only the good rows reached the printer";
  for (const size_t unreadable : {1u, 2u, 3u}) {
    SCOPED_TRACE(unreadable);
    EXPECT_EQ(rows()[unreadable].status, QStringLiteral("pending"));
    EXPECT_EQ(rows()[unreadable].attempts, 1);
    EXPECT_EQ(rows()[unreadable].lastError, PrintService::kUnreadable);
  }
  EXPECT_EQ(rows()[0].status, QStringLiteral("done"));
  EXPECT_EQ(rows()[4].status, QStringLiteral("done"));
  // The duplicate test reads past payloads that are not JSON, however deep.
  addReceipt(QStringLiteral("u1"), QStringLiteral("A"));
  printerDown();
  // The row for A is already done, so it does not hold this receipt back: it becomes the sixth
  // row, after the duplicate test has gone past the bad payloads.
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  EXPECT_EQ(rows().size(), 6u);
  EXPECT_EQ(runTask(service->flush()), 0);
  EXPECT_EQ(rows()[3].attempts, 2) << "the next pass reaches it again without a crash";
}

TEST_F(PrintQueue, TheViewPutsWaitingTicketsFirstAndCounts) {
  // The 205 done rows are all newer than the two added below, so an order by date alone would push
  // those two out of the 200 shown. As it is, they come first and 198 done rows follow, starting
  // with the newest, i = 204.
  for (int i = 0; i < 205; ++i) {
    insertRow(QStringLiteral("done"), 1, receiptPayload(QString::number(i)), 1700000100 + i);
  }
  const int64_t oldPending =
      insertRow(QStringLiteral("pending"), 0, QStringLiteral("{}"), 1700000000);
  const int64_t oldFailed =
      insertRow(QStringLiteral("failed"), 8, QStringLiteral("{}"), 1700000001);
  auto* live = service->watchQueue();
  ASSERT_TRUE(test::waitUntil([&] { return live->isReady(); }));
  const auto& shown = live->rows();
  ASSERT_EQ(shown.size(), 200u);
  EXPECT_EQ(shown[0].id, oldFailed);
  EXPECT_EQ(shown[1].id, oldPending);
  EXPECT_EQ(shown[2].createdAt.toSecsSinceEpoch(), 1700000100 + 204);
  // The spy is set before the delete so that the change it causes cannot be missed.
  QSignalSpy changed(live, &LiveQueryBase::changed);
  runTask(service->deleteJob(oldFailed));
  ASSERT_TRUE(test::waitUntil([&] { return changed.count() > 0; }));
  EXPECT_EQ(live->rows()[0].id, oldPending);
  const PrintQueueCounts counts = runTask(service->queueCounts());
  EXPECT_EQ(counts.pending, 1);
  EXPECT_EQ(counts.printing, 0);
  EXPECT_EQ(counts.failed, 0);
  EXPECT_EQ(counts.done, 205) << "the counts cover the whole table";
  auto* badge = service->watchQueueCounts();
  ASSERT_TRUE(test::waitUntil([&] { return badge->isReady(); }));
  EXPECT_EQ(PrintService::countsOf(badge->rows()).done, 205);
  runTask(service->clearQueue());
  EXPECT_TRUE(rows().empty());
  // A live query catches up some time after the write, hence the wait. With the table empty,
  // countsOf must still give 0 for each status.
  ASSERT_TRUE(test::waitUntil([&] { return PrintService::countsOf(badge->rows()).done == 0; }));
  EXPECT_EQ(PrintService::countsOf(badge->rows()).pending, 0);
  delete badge;
  delete live;
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

using test::FakePrinter;
using test::runTask;
using Behaviour = FakePrinter::Behaviour;

// Unlike a closed port, these printers take the connection; what counts is what then happens to
// the bytes.
class BadPrinters : public test::PrintServiceTest {};

TEST_F(BadPrinters, AReceiptThatDidNotReachThePrinterWaits) {
  const Behaviour behaviours[] = {Behaviour::neverReads, Behaviour::closesAtOnce,
                                  Behaviour::resetsAfterTenBytes};
  // A new number for each round keeps the duplicate test from holding back the next receipt, so
  // the table grows by one row each time.
  int n = 0;
  for (const Behaviour behaviour : behaviours) {
    SCOPED_TRACE(static_cast<int>(behaviour));
    FakePrinter printer(behaviour);
    useNetworkPrinter(printer.port());
    const QString uuid = QStringLiteral("u%1").arg(++n);
    addReceipt(uuid, QStringLiteral("CMD-%1").arg(n));
    // The size matters: a small ticket fits in the system's buffers, is acknowledged without being
    // read and would count as printed by a printer that never reads.
    receipts[uuid]["pad"] = 300 * 1024;
    EXPECT_FALSE(runTask(service->printOrderReceipt(uuid)));
    ASSERT_EQ(rows().size(), static_cast<size_t>(n));
    EXPECT_EQ(rows().back().status, QStringLiteral("pending"));
  }
}

// The printer took the small ticket into its buffer and closed without reading it: the system
// answers with a reset, although every byte was acknowledged.
TEST_F(BadPrinters, APrinterThatClosesWithoutReadingIsNoPrint) {
  // The close comes after 800 ms, within the 2 s linger, while the till still watches the
  // connection and can see the reset.
  FakePrinter printer(Behaviour::neverReadsThenCloses, std::chrono::milliseconds(800));
  useNetworkPrinter(printer.port());
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0001"));
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));
  EXPECT_EQ(rows()[0].attempts, 0);
  EXPECT_EQ(rows()[0].lastError, PrintService::kUnreachable);
}

// "Done" is written once the printer holds every byte, not after the linger that follows.
TEST_F(BadPrinters, AJobIsDoneAsSoonAsThePrinterHoldsEveryByte) {
  FakePrinter printer(Behaviour::neverReads);  // holds a small ticket, never closes
  useNetworkPrinter(printer.port());
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0001"));
  QElapsedTimer clock;
  clock.start();
  // Started but not awaited yet, so that the row can be looked at while the send is still
  // lingering.
  auto printing = service->printOrderReceipt(QStringLiteral("u1"));
  const auto done = [this] {
    const auto r = rows();
    return !r.empty() && r[0].status == QStringLiteral("done");
  };
  ASSERT_TRUE(test::waitUntil(done));
  // The printer never closes: the till lets go of the connection only when its 2 s linger ends.
  EXPECT_TRUE(printer.heldOpenByAClient()) << "before the linger ended";
  EXPECT_EQ(rows()[0].attempts, 1);
  EXPECT_TRUE(runTask(std::move(printing)));
  // 100 ms below the full 2 s, as slack for the timers.
  EXPECT_GE(clock.elapsed(), 1900) << "the connection still lingered for the printer's close";
}

TEST_F(BadPrinters, APrinterThatStopsReadingDoesNotHoldTheQueue) {
  FakePrinter stuck(Behaviour::neverReads);
  useNetworkPrinter(stuck.port());
  // Too large to be buffered whole, so each pass has to give up by itself. The job takes one
  // attempt per pass and the queue is free for the next one.
  Json big = Json::object({{"type", "day_report"}, {"pad", 300 * 1024}});
  insertRow(QStringLiteral("pending"), 0, jsonText(big));
  EXPECT_EQ(runTask(service->flush()), 0);
  EXPECT_EQ(rows()[0].attempts, 1);
  EXPECT_EQ(runTask(service->flush()), 0) << "the next pass runs";
  EXPECT_EQ(rows()[0].attempts, 2);
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));
}

TEST_F(BadPrinters, AnUnknownConnectionIsSentLikeTheNetwork) {
  FakePrinter printer;
  // "serial" is not a connection the till knows, so the send falls back on the host and port given
  // beside it.
  usePrinterConfig(
      Json::object({{"connection", "serial"}, {"host", "127.0.0.1"}, {"port", printer.port()}}));
  EXPECT_TRUE(runTask(service->openCashDrawer()));
  ASSERT_TRUE(printer.waitForEnded(1));
}

}  // namespace
}  // namespace corvanta
