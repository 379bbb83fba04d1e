// Server answers of every wrong kind: each ends in a clear outcome and loses no event.
#include <set>

#include "core/errors.h"
#include "net/sync_health.h"
#include "sync_fixture.h"

namespace corvanta::test {
namespace {

// Runs sync passes against a fake server that gives broken, partial or late answers, then reads
// the local rows to see what the pass left behind. Typically a test queues events, installs an
// answer for the push route, calls sync() and compares the outcome with each row's status,
// attempts and lastError. A pass can succeed while single rows are refused, so outcome and rows
// are checked apart. A refused row waits for a retry time on the test's clock, which has to be
// moved forward before that row can be pushed again.
class SyncFaultsTest : public SyncFixture {};

// An answer that fails the whole push: the pass ends with a message and no row changes.
TEST_F(SyncFaultsTest, AnUnusablePushAnswerEndsThePassAndTouchesNoRow) {
  struct Case {
    const char* name;
    FakeResponse response;
  };
  // The cases cover an error status, bodies that do not decode, JSON of the wrong shape and
  // connections that give no answer. The hanging one ends through the 300 ms receive time-out set
  // in makeApi().
  const std::vector<Case> cases = {
      {"status 500", FakeResponse::json({{"message", "boom"}}, 500)},
      {"empty body", FakeResponse::empty()},
      {"html", FakeResponse{200, {{"Content-Type", "text/html"}}, "<html>oops</html>"}},
      {"not a map", FakeResponse::json(Json::array({1, 2}))},
      {"results not a list", FakeResponse::json({{"results", "applied"}})},
      {"hang", FakeResponse::hanging()},
      {"closed", FakeResponse::closing()},
  };
  // The same two rows serve all the cases. The clock stands still here, so a row that a case had
  // put on back-off would be missing from the next push.
  const QString a = enqueue(), b = enqueue();
  for (const Case& c : cases) {
    server.on("POST", kPush, c.response);
    bool pulled = false;
    // Takes the place of the fixture's recording step, to show that a failed push ends the pass
    // before the pull.
    worker->setPullStep([&pulled]() -> QCoro::Task<> {
      pulled = true;
      co_return;
    });
    const SyncOutcome outcome = sync();
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_FALSE(outcome.unauthorized) << c.name;
    EXPECT_TRUE(outcome.message && !outcome.message->isEmpty()) << c.name;
    EXPECT_FALSE(pulled) << c.name;
    for (const QString& uuid : {a, b}) {
      EXPECT_EQ(row(uuid).status, "pending") << c.name;
      EXPECT_EQ(row(uuid).attempts, 0) << c.name;
    }
  }
  // Only a 401 raises the unauthorized flag, and it costs the event no attempt either.
  server.on("POST", kPush, FakeResponse::json({{"message", "gone"}}, 401));
  EXPECT_TRUE(sync().unauthorized);
  EXPECT_EQ(row(a).attempts, 0);
}

// Odd results fail only their own row; the rest are marked from their own results.
TEST_F(SyncFaultsTest, OddResultsFailOnlyTheirOwnRow) {
  // The answer below never names e, which makes it the row without any result.
  const QString a = enqueue(), b = enqueue(), c = enqueue(), d = enqueue(), e = enqueue();
  server.on("POST", kPush, [&](const RecordedRequest&) {
    // Entries that are not maps, have no text uuid or name an unsent event are passed over. For a,
    // "failed" then "applied" ends applied; for b, "applied" then "failed" ends as a refusal with
    // "stock".
    return FakeResponse::json(
        {{"results",
          {42, "applied", Json{{"uuid", utf8(a)}, {"status", "failed"}},
           Json{{"uuid", utf8(a)}, {"status", "applied"}},  // the later one wins
           Json{{"uuid", utf8(b)}, {"status", "applied"}},
           Json{{"uuid", utf8(b)}, {"status", "failed"}, {"error", "stock"}},
           Json{{"uuid", utf8(c)}, {"status", "APPLIED"}}, Json{{"uuid", 7}, {"status", "applied"}},
           Json{{"uuid", utf8(d)}, {"status", "failed"}, {"error", 12}},
           Json{{"uuid", "not-sent"}, {"status", "applied"}}, Json{{"status", "applied"}}}}});
  });
  // The answer as a whole was usable, so the pass is ok although rows b and d were refused.
  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(row(a).status, "applied");
  // A first refusal leaves the row pending for another try, with the server's reason kept in
  // lastError.
  EXPECT_EQ(row(b).status, "pending");
  EXPECT_EQ(row(b).lastError, QStringLiteral("stock"));
  // The error 12 is not text, so the stock message is stored in its place.
  EXPECT_EQ(row(d).lastError, QStringLiteral("Échec serveur."));
  EXPECT_EQ(row(d).attempts, 1);
  // A status that is neither a result nor a refusal, or no result at all, counts no attempt.
  for (const QString& silent : {c, e}) {
    EXPECT_EQ(row(silent).status, "pending");
    EXPECT_EQ(row(silent).lastError, std::nullopt);
    EXPECT_EQ(row(silent).attempts, 0);
  }
  // Only a may be applied: the results with uuid 7, "not-sent" or no uuid must not have marked
  // another row.
  EXPECT_EQ(runTask(db.count(db.outbox, db.outbox.status == QStringLiteral("applied"))), 1);
}

// A reconciliation that cannot be applied still marks its row, and every other row of the
// answer, then ends the pass with its error.
TEST_F(SyncFaultsTest, AWrongTypedReconciliationNeverBlocksTheQueue) {
  // The local order that the bad event's client_uuid points to, so that the reconciliation has a
  // row to write to.
  OrdersCompanion o;
  o.clientUuid = QStringLiteral("sale-1");
  o.createdAt = now;
  runTask(db.insert(db.orders, o));
  const QString bad = enqueue(QStringLiteral("order.created"), Json{{"client_uuid", "sale-1"}});
  const QString good = enqueue();
  const QString later = enqueue();
  answerPush([&](const QString& uuid) -> Json {
    // subject_id arrives as the text "501" instead of a number, which makes the reconciliation
    // fail after the server has taken the event.
    if (uuid == bad) return {{"uuid", utf8(bad)}, {"status", "applied"}, {"subject_id", "501"}};
    if (uuid == good) return {{"uuid", utf8(good)}, {"status", "applied"}};
    return {{"uuid", utf8(uuid)}, {"status", "failed"}};
  });
  bool pulled = false;
  worker->setPullStep([&pulled]() -> QCoro::Task<> {
    pulled = true;
    co_return;
  });
  const SyncOutcome outcome = sync();
  EXPECT_FALSE(outcome.ok);
  ASSERT_TRUE(outcome.message);
  EXPECT_TRUE(outcome.message->contains(QStringLiteral("subject_id")));
  EXPECT_FALSE(pulled);
  // The server holds this event already, so it is marked applied even though the order could not
  // be updated; otherwise it would come back in every pass.
  EXPECT_EQ(row(bad).status, "applied");
  EXPECT_EQ(row(good).status, "applied");
  EXPECT_EQ(row(later).attempts, 1);
  const Order order = runTask(
      db.getSingle(select(db.orders).where(db.orders.clientUuid == QStringLiteral("sale-1"))));
  EXPECT_FALSE(order.synced);
  EXPECT_EQ(order.serverId, std::nullopt);

  // The next pass does not send the row again.
  now = now.addSecs(1000);
  // Drops the requests recorded so far, so index 0 below is the push of this pass.
  server.clear();
  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(pushedUuids(0), std::vector<QString>{later});
}

// The marks of one answer are one write: a failure part way leaves none of them.
TEST_F(SyncFaultsTest, MarkingOneAnswerIsAllOrNothing) {
  // Only b has the type that trips the trigger. With marks written in queue order, a's mark is
  // already made when b's fails and has to be taken back.
  const QString a = enqueue(), b = enqueue(QStringLiteral("day.opened")), c = enqueue();
  // ABORT undoes just the failing statement and leaves the transaction open, so a's mark
  // disappears only if the whole answer is written in one transaction that is rolled back.
  runTask(db.run([](Connection& conn) {
    conn.execute(
        "CREATE TRIGGER fail_one BEFORE UPDATE ON outbox WHEN NEW.type = 'day.opened' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  answerAllApplied();
  const SyncOutcome outcome = sync();
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.message && outcome.message->contains(QStringLiteral("disk full")));
  for (const QString& uuid : {a, b, c}) {
    EXPECT_EQ(row(uuid).status, "pending");
    // A local write error counts no attempt and sets no back-off, which is why the second push
    // below needs no move of the clock.
    EXPECT_EQ(row(uuid).attempts, 0);
  }

  // Pushed again, the server answers "duplicate": nothing is lost or sent twice as new.
  runTask(db.run([](Connection& conn) { conn.execute("DROP TRIGGER fail_one"); }));
  answerPush([](const QString& uuid) {
    return Json{{"uuid", utf8(uuid)}, {"status", "duplicate"}};
  });
  EXPECT_TRUE(sync().ok);
  for (const QString& uuid : {a, b, c}) EXPECT_EQ(row(uuid).status, "applied");
}

// 300 events through a server that misbehaves pass after pass, then recovers.
TEST_F(SyncFaultsTest, NothingIsLostUnderFaults) {
  std::vector<QString> queued;
  for (int i = 0; i < 300; ++i) {
    queued.push_back(enqueue(QStringLiteral("order.paid"), Json{{"client_uuid", "c"}, {"n", i}}));
  }
  std::set<QString> received;      // every uuid the server was sent
  std::set<QString> acknowledged;  // every uuid it answered "applied" or "duplicate" for
  using Fault = std::function<FakeResponse(const std::vector<QString>& sent)>;
  // Builds a well-formed answer for the sent uuids and notes those it reports as applied or
  // duplicate. A null from resultFor leaves that event out of the answer, neither acknowledged nor
  // refused.
  const auto results = [&](const std::vector<QString>& sent,
                           const std::function<Json(int, const QString&)>& resultFor) {
    Json list = Json::array();
    for (int i = 0; i < static_cast<int>(sent.size()); ++i) {
      Json r = resultFor(i, sent[i]);
      if (r.is_null()) continue;
      const std::string status = r.value("status", "");
      if (status == "applied" || status == "duplicate") acknowledged.insert(sent[i]);
      list.push_back(std::move(r));
    }
    return FakeResponse::json({{"results", list}});
  };
  const auto one = [](const QString& uuid, const char* status) {
    return Json{{"uuid", utf8(uuid)}, {"status", status}};
  };
  const std::vector<std::pair<const char*, Fault>> faults = {
      {"500",
       [](const auto&) {
         return FakeResponse::json({{"message", "boom"}}, 500);
       }},
      {"hang", [](const auto&) { return FakeResponse::hanging(); }},
      {"close", [](const auto&) { return FakeResponse::closing(); }},
      {"garbage",
       [](const auto&) {
         // A success status over a body that is not JSON, so the status alone must not count as an
         // acknowledgement.
         return FakeResponse{200, {}, "\x01{not json"};
       }},
      {"drops every third",
       [&](const auto& sent) {
         return results(sent, [&](int i, const QString& u) {
           // With six events sent, 0 and 3 get no result while 1, 2, 4 and 5 are applied.
           return i % 3 == 0 ? Json() : one(u, "applied");
         });
       }},
      {"duplicated results",
       [&](const auto& sent) {
         // The later result wins: odd rows end applied, even rows failed.
         Json list = Json::array();
         for (int i = 0; i < static_cast<int>(sent.size()); ++i) {
           list.push_back(one(sent[i], i % 2 ? "failed" : "applied"));
           list.push_back(one(sent[i], i % 2 ? "applied" : "failed"));
           // This answer bypasses results(), so it notes its own acknowledgements. Event 0 gets
           // "applied" then "failed" and is not noted; event 1 gets them the other way round and
           // is.
           if (i % 2) acknowledged.insert(sent[i]);
         }
         return FakeResponse::json({{"results", list}});
       }},
      {"duplicate",
       [&](const auto& sent) {
         return results(sent, [&](int, const QString& u) { return one(u, "duplicate"); });
       }},
  };
  const Fault recovered = [&](const auto& sent) {
    return results(sent, [&](int, const QString& u) { return one(u, "applied"); });
  };

  // The push handler is installed once and follows this pointer at each request, so it must be set
  // before the first pass.
  const Fault* current = nullptr;
  server.on("POST", kPush, [&](const RecordedRequest& request) {
    std::vector<QString> sent;
    const Json body = request.json();
    for (const Json& op : body["operations"]) {
      sent.push_back(fromUtf8(op["uuid"].get<std::string>()));
      // Noted before the fault answers, so an event counts as received even when the connection
      // then hangs or closes.
      received.insert(sent.back());
    }
    return (*current)(sent);
  });
  // The outcome of sync() is ignored because many faults fail the pass; what matters is the rows.
  // A failed ASSERT leaves only this lambda, not the test.
  const auto pass = [&](const char* name) {
    sync();
    for (const OutboxData& r : rows()) {
      if (r.status == "applied") {
        // A row applied without an acknowledgement would never be sent again, and its event would
        // be lost.
        ASSERT_TRUE(acknowledged.count(r.operationUuid))
            << name << ": " << r.operationUuid.toStdString() << " applied unacknowledged";
      }
      ASSERT_NE(r.status, "failed") << name;
    }
    now = now.addSecs(1000);  // past every back-off
  };
  for (int round = 0; round < 2; ++round) {
    // Bound by reference, since `current` must point at the element in the vector and not at a
    // copy that ends with the iteration.
    for (const auto& [name, fault] : faults) {
      current = &fault;
      pass(name);
    }
  }
  current = &recovered;
  // The limit of 12 passes keeps a queue that never empties from looping for ever; the checks
  // below then name the rows left over.
  for (int i = 0;
       i < 12 && runTask(db.count(db.outbox, db.outbox.status == QStringLiteral("pending"))) > 0;
       ++i) {
    pass("recovered");
  }

  for (const QString& uuid : queued) {
    EXPECT_TRUE(received.count(uuid)) << uuid.toStdString();
    EXPECT_EQ(row(uuid).status, "applied") << uuid.toStdString();
  }
}

// Another origin would get the sales and its answer would mark them sent.
TEST_F(SyncFaultsTest, APushRedirectedElsewhereSendsNothingThereAndKeepsTheRows) {
  FakeServer elsewhere;
  // An empty result list is a valid push answer, so a followed redirect would look like a
  // successful pass.
  elsewhere.on("POST", "/push", FakeResponse::json({{"results", Json::array()}}));
  const QString a = enqueue(QStringLiteral("order.created"),
                            Json{{"client_uuid", "c-9"}, {"customer_phone", "0612345678"}});
  // A 307 keeps the method and the body, so following it would hand the sale and the customer's
  // phone to the other server.
  server.on("POST", kPush, FakeResponse::redirect(307, (elsewhere.url() + "/push").toUtf8()));
  const SyncOutcome outcome = sync();
  EXPECT_FALSE(outcome.ok);
  ASSERT_TRUE(outcome.message);
  EXPECT_TRUE(outcome.message->contains(QStringLiteral("redirect refused")))
      << outcome.message->toStdString();
  EXPECT_TRUE(elsewhere.requests().isEmpty());
  EXPECT_EQ(row(a).status, "pending");
  EXPECT_EQ(row(a).attempts, 0);
}

// Answers without a word on any row (200 {}) for longer than the retry budget lose no sale.
TEST_F(SyncFaultsTest, SilentAnswersNeverGiveUpOnASale) {
  const QString a = enqueue(), b = enqueue();
  // A missing "results" is accepted as an answer that says nothing, unlike the wrong-typed
  // "results" of the first test, which fails the pass.
  server.on("POST", kPush, FakeResponse::json(Json::object()));
  // If a silent answer counted as an attempt, this many passes would use up the whole budget.
  for (int pass = 0; pass < OutboxRepository::kMaxAttempts; ++pass) {
    now = now.addSecs(1000);
    EXPECT_TRUE(sync().ok) << pass;
  }
  for (const QString& uuid : {a, b}) {
    EXPECT_EQ(row(uuid).status, "pending");
    EXPECT_EQ(row(uuid).attempts, 0);
  }
  answerAllApplied();
  EXPECT_TRUE(sync().ok);
  for (const OutboxData& r : rows()) EXPECT_EQ(r.status, "applied");
}

// A numbering choice made while the server's answer to the previous one is on its way.
TEST_F(SyncFaultsTest, ANumberingChoiceMadeDuringThePassStaysPending) {
  runTask(settings.setPendingTicketNumberMode(QStringLiteral("local")));
  // The first PUT is answered after 150 ms, which leaves time to change the choice yet stays under
  // the 300 ms receive time-out. Later ones get the "server" answer.
  server.once(
      "PUT", kApi + "/settings",
      FakeResponse::json({{"ticket_number_mode", "local"}}).after(std::chrono::milliseconds(150)));
  server.on("PUT", kApi + "/settings", FakeResponse::json({{"ticket_number_mode", "server"}}));
  // Started without waiting for its end, so the test can act while the pass is under way.
  auto pass = worker->syncOnce();
  // Once the request is recorded, "local" has left the till. The new choice must fall between this
  // point and the answer.
  ASSERT_TRUE(waitUntil([&] { return !server.requestsTo(kApi + "/settings").isEmpty(); }));
  runTask(settings.setPendingTicketNumberMode(QStringLiteral("server")));
  EXPECT_TRUE(runTask(std::move(pass)).ok);
  // The pass may clear the pending choice only while it is still the one it sent; "server" was
  // never sent, so it stays for the next pass.
  EXPECT_EQ(runTask(settings.pendingTicketNumberMode()), QStringLiteral("server"));

  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(server.last().json(), (Json{{"ticket_number_mode", "server"}}));
  EXPECT_EQ(runTask(settings.pendingTicketNumberMode()), std::nullopt);
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("server"));
}

// A background step that keeps failing shows in the network diagnostics' record.
TEST_F(SyncFaultsTest, AStepFailingThreePassesInARowIsReported) {
  // The record is static and shared by the tests of one process, so failures counted earlier are
  // cleared first.
  SyncHealth::reset();
  // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
  // exception travels in the task and appears where the worker awaits it.
  worker->setPullStep([]() -> QCoro::Task<> {
    throw InvalidDataException(QStringLiteral("\"marketing_consent\" of customer 2"));
    co_return;
  });
  for (int pass = 1; pass <= 3; ++pass) {
    // A failing pull step leaves the pass ok, so the count of failures in a row is what shows it.
    EXPECT_TRUE(sync().ok);
    EXPECT_EQ(SyncHealth::failuresInARow(QStringLiteral("pull")), pass);
  }
  ASSERT_EQ(SyncHealth::stalledSteps().size(), 1);
  EXPECT_TRUE(SyncHealth::stalledSteps()[0].contains(QStringLiteral("marketing_consent")));
  // One pass in which the step succeeds takes it off the stalled list.
  worker->setPullStep([]() -> QCoro::Task<> { co_return; });
  sync();
  EXPECT_TRUE(SyncHealth::stalledSteps().isEmpty());
}

}  // namespace
}  // namespace corvanta::test
