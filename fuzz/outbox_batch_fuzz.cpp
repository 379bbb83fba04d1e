// A stored outbox payload as a push takes it: sent exactly when it reads as one JSON object
// nested within the bound (without a byte order mark or a NUL), spliced into a batch that reads as
// the wire form built from the parsed payload, with its "client_uuid" as the parse gives it;
// otherwise failed, never sent.
#include "data/local/outbox_repository.h"
#include "fuzz_support.h"

using namespace corvanta;

namespace {

// The object the parse reads from these bytes, within the nesting bound; none otherwise. A byte
// order mark, which the parse skips, or a NUL, where it stops reading, would not splice: none
// either.
std::optional<Json> sendableObject(const std::string& text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0 || text.find('\0') != std::string::npos)
    return std::nullopt;
  if (!jsonNestingWithin(text.data(), text.data() + text.size())) return std::nullopt;
  try {
    Json parsed = parseJsonLinear(text.data(), text.data() + text.size());
    if (parsed.is_object()) return parsed;
  } catch (const Json::parse_error&) {
  }
  return std::nullopt;
}

std::optional<QString> clientUuidOf(const Json& payload) {
  const Json* client = presentMember(payload, "client_uuid");
  if (!client || !client->is_string()) return std::nullopt;
  return fromUtf8(client->get<std::string>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as they are, whatever their encoding: the check agrees with the parse.
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::optional<std::string> member;
    const std::optional<Json> object = sendableObject(input);
    if (isJsonObjectText(input, "client_uuid", &member) != object.has_value()) std::abort();
    if (object &&
        (member ? std::optional(fromUtf8(*member)) : std::nullopt) != clientUuidOf(*object))
      std::abort();
  }

  // The payload text first; the rest of the input after a NUL, when there is one, is the
  // operation's uuid (another till's, relayed through a hub).
  const size_t cut = input.find('\0');
  const QString payload = QString::fromStdString(input.substr(0, cut));
  const QString uuid = cut == std::string::npos ? QStringLiteral("op")
                                                : QString::fromStdString(input.substr(cut + 1));

  static PosDatabase* db = [] {
    auto* made = new PosDatabase(LazyConnection{
        [] { return fuzz::scratchFolder().filePath(QStringLiteral("outbox.sqlite")); }});
    test::runTask(made->run([](Connection&) {}));
    return made;
  }();
  static OutboxRepository outbox(*db);
  test::runTask(db->run([&](Connection& c) {
    c.removeAll(db->outbox);
    OutboxCompanion row;
    row.operationUuid = uuid;
    row.type = QStringLiteral("order.created");
    row.payloadJson = payload;
    row.createdAt = QDateTime::fromSecsSinceEpoch(1714558530, Qt::UTC);
    c.insert(db->outbox, row);
  }));
  const OutboxRepository::Sendable page = test::runTask(outbox.sendable());

  const std::optional<Json> parsed = sendableObject(payload.toStdString());
  if (page.rows.size() != (parsed ? 1u : 0u) || page.failed != (parsed ? 0 : 1)) std::abort();
  const Json batch = Json::parse(page.batch.toStdString());
  if (batch != OutboxRepository::toWireBatch(page.rows)) std::abort();
  if (parsed && page.clientUuids.at(0) != clientUuidOf(*parsed)) std::abort();
  return 0;
}
