/*
 * Checks which number stands for a ticket: the local text, or the server's number written as CMD-
 * with at least four digits. ticketReference picks one by the mode and falls back on the other,
 * giving an empty text when neither is there; shownReference can give both together. The two tests
 * share one kind of row, the first as test parameters and the second in a loop.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "core/ticket_reference.h"

namespace corvanta {
namespace {

struct ReferenceCase {
  std::optional<QString> local;
  const char* mode;
  std::optional<int64_t> server;
  const char* reference;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// ReferenceCase; without it a failing row would print as raw bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) {
  *os << (c.local ? '"' + c.local->toStdString() + '"' : std::string("null")) << ", " << c.mode
      << ", " << (c.server ? std::to_string(*c.server) : std::string("null"));
}

class TicketReference : public ::testing::TestWithParam<ReferenceCase> {};

// The local text is trimmed, and a blank one counts as absent. A server number of 0 or below
// counts as absent too, so " L1 " with -3 in server mode gives L1.
TEST_P(TicketReference, PrefersTheModesNumberAndFallsBack) {
  const ReferenceCase& c = GetParam();
  EXPECT_EQ(ticketReference(c.local, QString::fromLatin1(c.mode), c.server),
            QString::fromLatin1(c.reference));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TicketReference,
    ::testing::Values(ReferenceCase{QStringLiteral(" L1 "), "server", 42, "CMD-0042"},
                      ReferenceCase{QStringLiteral(" L1 "), "server", 0, "L1"},
                      ReferenceCase{QStringLiteral(" L1 "), "server", -3, "L1"},
                      ReferenceCase{QStringLiteral(" L1 "), "server", std::nullopt, "L1"},
                      ReferenceCase{QStringLiteral(" L1 "), "local", 5, "L1"},
                      ReferenceCase{std::nullopt, "local", 5, "CMD-0005"},
                      ReferenceCase{QStringLiteral("   "), "local", 5, "CMD-0005"},
                      ReferenceCase{std::nullopt, "local", std::nullopt, ""},
                      ReferenceCase{std::nullopt, "x", std::nullopt, ""},
                      ReferenceCase{QStringLiteral(""), "server", std::nullopt, ""},
                      // Any other mode text is the server mode.
                      ReferenceCase{QStringLiteral("L1"), "", 7, "CMD-0007"},
                      ReferenceCase{QStringLiteral("L1"), "Local", 7, "CMD-0007"},
                      // Longer numbers keep every digit.
                      ReferenceCase{QStringLiteral("L1"), "server", 1234, "CMD-1234"},
                      ReferenceCase{QStringLiteral("L1"), "server", 12345, "CMD-12345"},
                      ReferenceCase{std::nullopt, "server", INT64_MAX, "CMD-9223372036854775807"}));

// A screen shows the local number a receipt may carry beside the server's number.
TEST(ShownReference, PutsTheLocalNumberBesideTheServersNumber) {
  // The local number goes in brackets only in server mode with both numbers present. In local mode
  // it stands alone even when the server's number is known, and a blank one leaves no empty
  // brackets.
  const ReferenceCase cases[] = {
      {QStringLiteral(" TB926-7 "), "server", 7, "CMD-0007 (TB926-7)"},
      {QStringLiteral("TB926-7"), "server", std::nullopt, "TB926-7"},
      {QStringLiteral("TB926-7"), "local", 7, "TB926-7"},
      {QStringLiteral("  "), "server", 7, "CMD-0007"},
      {std::nullopt, "server", 7, "CMD-0007"},
      {std::nullopt, "local", std::nullopt, ""},
  };
  for (const ReferenceCase& c : cases) {
    // A loop does not name the failing row by itself, so the row is printed with the check.
    EXPECT_EQ(shownReference(c.local, QString::fromLatin1(c.mode), c.server),
              QString::fromLatin1(c.reference))
        << ::testing::PrintToString(c);
  }
}

}  // namespace
}  // namespace corvanta
