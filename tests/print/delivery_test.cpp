#include "print/printer_delivery.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "fake_printer.h"
#include "run_task.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::FakePrinter;
using test::runTask;
using Behaviour = FakePrinter::Behaviour;

// Short enough for a test, long enough for loopback to move 300 KB many times over.
DeliveryTimings testTimings() {
  DeliveryTimings t;
  t.base = std::chrono::milliseconds(1000);
  t.perChunk = std::chrono::milliseconds(200);
  return t;
}

QByteArray ticketOf(qsizetype size) {
  QByteArray bytes(size, '\0');
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + i % 26);
  return bytes;
}

// Whether the delivery reported success; its error text when not.
std::optional<QString> deliver(quint16 port, const QByteArray& bytes,
                               DeliveryTimings timings = testTimings()) {
  try {
    runTask(sendOverTcp(QStringLiteral("127.0.0.1"), port, bytes, timings),
            std::chrono::seconds(30));
    return std::nullopt;
  } catch (const DeliveryError& e) {
    return e.message();
  }
}

TEST(TcpDelivery, APrinterThatReadsGetsEveryByteOverOneConnection) {
  for (const qsizetype size : {qsizetype{0}, qsizetype{7}, qsizetype{400 * 1024}}) {
    SCOPED_TRACE(size);
    FakePrinter printer(Behaviour::reads);
    const QByteArray bytes = ticketOf(size);
    EXPECT_EQ(deliver(printer.port(), bytes), std::nullopt);
    ASSERT_TRUE(printer.waitForEnded(1));
    ASSERT_EQ(printer.connections().size(), 1u);
    EXPECT_EQ(printer.connections()[0]->bytes, bytes);
  }
}

// The printer's status byte stays unread until the end: closing must not reset the connection
// and cut the ticket.
TEST(TcpDelivery, AStatusByteAndASlowReaderStillGetTheWholeTicket) {
  FakePrinter printer(Behaviour::statusThenSlow);
  const QByteArray bytes = ticketOf(300 * 1024);
  EXPECT_EQ(deliver(printer.port(), bytes), std::nullopt);
  ASSERT_TRUE(printer.waitForEnded(1));
  ASSERT_EQ(printer.connections().size(), 1u);
  EXPECT_EQ(printer.connections()[0]->bytes.size(), bytes.size());
  EXPECT_EQ(printer.connections()[0]->bytes, bytes);
}

TEST(TcpDelivery, APrinterThatDoesNotTakeEveryByteFails) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    qsizetype size;
  };
  const Case cases[] = {
      {"never reads", Behaviour::neverReads, 300 * 1024},
      {"closes at once", Behaviour::closesAtOnce, 300 * 1024},
      {"closes at once, small ticket", Behaviour::closesAtOnce, 2000},
      {"resets after 10 bytes", Behaviour::resetsAfterTenBytes, 300 * 1024},
      {"resets after 10 bytes, small ticket", Behaviour::resetsAfterTenBytes, 2000},
      // Every byte acknowledged by its buffer, none read: the close is answered by a reset.
      {"closes unread after 800 ms, small ticket", Behaviour::neverReadsThenCloses, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrinter printer(c.behaviour, std::chrono::milliseconds(800));
    const DeliveryTimings timings = testTimings();
    QElapsedTimer clock;
    clock.start();
    EXPECT_NE(deliver(printer.port(), ticketOf(c.size), timings), std::nullopt);
    // Within the deadline (with room for a loaded machine), never hanging on the printer.
    EXPECT_LT(clock.elapsed(), timings.deadlineFor(c.size).count() + 1000);
  }
}

TEST(TcpDelivery, TheAcknowledgementIsToldOnceBeforeTheLinger) {
  FakePrinter printer(Behaviour::neverReads);  // holds a small ticket, never closes
  DeliveryTimings timings = testTimings();
  timings.linger = std::chrono::milliseconds(600);
  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> told;
  runTask(sendOverTcp(QStringLiteral("127.0.0.1"), printer.port(), ticketOf(2000), timings,
                      [&] { told.push_back(clock.elapsed()); }));
  ASSERT_EQ(told.size(), 1u);
  // The whole linger came after it (less a coarse timer's early firing).
  EXPECT_GE(clock.elapsed() - told[0], 550);
  EXPECT_GE(clock.elapsed(), 600);
  // A failed delivery whose bytes were never all taken tells nothing.
  told.clear();
  FakePrinter stuck(Behaviour::neverReads);
  EXPECT_THROW(runTask(sendOverTcp(QStringLiteral("127.0.0.1"), stuck.port(), ticketOf(300 * 1024),
                                   timings, [&] { told.push_back(0); }),
                       std::chrono::seconds(30)),
               DeliveryError);
  EXPECT_TRUE(told.empty());
}

TEST(TcpDelivery, AClosedPortFailsAtOnce) {
  QElapsedTimer clock;
  clock.start();
  EXPECT_NE(deliver(test::closedPort(), ticketOf(100)), std::nullopt);
  EXPECT_LT(clock.elapsed(), 1000);
}

TEST(TcpDelivery, TheDeadlineGrowsWithTheTicket) {
  const DeliveryTimings t;
  EXPECT_EQ(t.deadlineFor(0), std::chrono::milliseconds(10000));
  EXPECT_EQ(t.deadlineFor(1), std::chrono::milliseconds(11000));
  EXPECT_EQ(t.deadlineFor(64 * 1024), std::chrono::milliseconds(11000));
  EXPECT_EQ(t.deadlineFor(64 * 1024 + 1), std::chrono::milliseconds(12000));
}

TEST(TcpDelivery, AnUnusableAddressFailsWithoutTrying) {
  for (const int port : {0, -1, 70000}) {
    EXPECT_THROW(runTask(sendOverTcp(QStringLiteral("127.0.0.1"), port, "x")), DeliveryError);
  }
  EXPECT_THROW(runTask(sendOverTcp(QStringLiteral("  "), 9100, "x")), DeliveryError);
}

}  // namespace
}  // namespace corvanta
