/*
 * Checks how staff credentials are remembered for offline sign-in and found again. The store is a
 * JSON map that is passed in and handed back: remembering returns a new map, and finding returns
 * the staff entry plus, when an old-format member was upgraded, a changed map to be stored.
 * Method, identifier and secret are normalised and joined with zero bytes, and this text is run
 * through PBKDF2 with the member's own salt and count. The tests build the same text and
 * derivation by hand with Qt, so the stored format is checked and not merely the round trip.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QUuid>

#include "data/local/offline_credentials.h"
#include "run_task.h"

namespace corvanta {
namespace {

using Map = OfflineCredentials::Map;
using test::runTask;

// Cheap derivations keep the suite fast; the stored count is what gets checked.
const OfflineCredentials::Options kFast{1000, QDateTime::fromSecsSinceEpoch(1714558530, Qt::UTC)};

// The number appears in both fields, so a test can tell from the result which member answered.
Map staffMap(int id) { return Map{{"id", id}, {"name", "Staff " + std::to_string(id)}}; }

// Qt's fromHex skips characters that are not hex digits, so this helper does not itself prove that
// a value is well formed.
QByteArray fromHex(const Map& value) {
  return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
}

// A member built here, independently of the code under test.
Map saltedMember(const QByteArray& text, const std::string& method, const Map& staff) {
  // Sixteen ASCII characters used as raw bytes, and stored below as the 32 hex digits of those
  // bytes.
  const QByteArray salt("0123456789abcdef");
  // 50 iterations differ from the 1000 in kFast on purpose of the lookup: such a member matches
  // only if the derivation uses the count stored in it.
  const QByteArray verifier =
      QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, text, salt, 50, 32);
  return Map{{"staff", staff},   {"saved_at", "2024-01-01T00:00:00.000Z"},
             {"method", method}, {"salt", salt.toHex().toStdString()},
             {"iterations", 50}, {"verifier", verifier.toHex().toStdString()}};
}

TEST(OfflineCredentials, StoresASaltedMemberThatCanBeDerivedAgainIndependently) {
  // Capitals and outer blanks are put into all three texts to show what gets normalised. The
  // secret loses its blanks but keeps its letter case.
  const Map stored = runTask(OfflineCredentials::remember(
      Map::object(), QStringLiteral("  Anna@Salon.MA "), QStringLiteral(" Password"), staffMap(7),
      QStringLiteral(" S3cret "), kFast));

  ASSERT_EQ(stored.size(), 1u);
  const std::string& name = stored.begin().key();
  const Map& member = stored.begin().value();
  // The member's name is a UUID, so it gives no hint of the credential, unlike the digest that
  // names a legacy member.
  EXPECT_FALSE(QUuid::fromString(QString::fromStdString(name)).isNull());
  std::vector<std::string> keys;
  for (const auto& [key, value] : member.items()) keys.push_back(key);
  // The comparison includes the order, which works because the map keeps its keys in the order of
  // insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"staff", "saved_at", "method", "salt", "iterations",
                                            "verifier"}));
  EXPECT_EQ(member["staff"], staffMap(7));
  // This is the fixed time from kFast, written in UTC with milliseconds.
  EXPECT_EQ(member["saved_at"], "2024-05-01T10:15:30.000Z");
  EXPECT_EQ(member["method"], "password");
  EXPECT_EQ(member["iterations"], 1000);
  const QByteArray salt = fromHex(member["salt"]);
  EXPECT_EQ(salt.size(), OfflineCredentials::kSaltBytes);

  // Method, identifier and secret with a zero byte between them: 8 + 1 + 13 + 1 + 6 = 29. The
  // length must be given, or the array would end at the first zero byte after "password".
  const QByteArray text("password\0anna@salon.ma\0S3cret", 29);
  EXPECT_EQ(QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, text, salt, 1000, 32),
            fromHex(member["verifier"]));
  // Neither the secret nor the identifier appears in the stored text.
  const std::string dumped = stored.dump();
  EXPECT_EQ(dumped.find("S3cret"), std::string::npos);
  // Name, salt and verifier are made of hex digits, so they cannot contain "anna" by chance, and
  // the staff entry reads "Staff 7".
  EXPECT_EQ(dumped.find("anna"), std::string::npos);
}

TEST(OfflineCredentials, NewMembersUseTheDefaultCostAndFreshSalts) {
  // Options left as they are, so this member is derived at the full default cost.
  OfflineCredentials::Options options;
  Map stored = runTask(OfflineCredentials::remember(Map::object(), QStringLiteral("1111"),
                                                    QStringLiteral("pin"), staffMap(1),
                                                    std::nullopt, options));
  stored = runTask(OfflineCredentials::remember(
      stored, QStringLiteral("2222"), QStringLiteral("pin"), staffMap(2), std::nullopt, kFast));
  ASSERT_EQ(stored.size(), 2u);
  // Insertion order puts the member for 1111 first. Its count is unchanged although the second
  // call ran with kFast.
  auto it = stored.begin();
  EXPECT_EQ((*it)["iterations"], OfflineCredentials::kIterations);
  EXPECT_NE((*it)["salt"], (*std::next(it))["salt"]);
}

// An absent secret and an empty one are separate inputs here, which is why the secret is optional.
struct LookupCase {
  const char* label;
  const char16_t* identifier;
  const char16_t* method;
  std::optional<const char16_t*> secret;
  bool found;
};

// GoogleTest finds this through the namespace of LookupCase and prints the label, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }

class OfflineLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(OfflineLookup, ComparesNormalisedIdentifiersAndTrimmedSecrets) {
  // Two members are stored, one with a secret and one without, so each case must also pass over
  // the member that does not fit.
  Map stored = runTask(OfflineCredentials::remember(Map::object(), QStringLiteral("ANNA@Salon.ma"),
                                                    QStringLiteral("password"), staffMap(7),
                                                    QStringLiteral("S3cret"), kFast));
  stored = runTask(OfflineCredentials::remember(
      stored, QStringLiteral(" 1234 "), QStringLiteral("pin"), staffMap(8), std::nullopt, kFast));

  const LookupCase& c = GetParam();
  std::optional<QString> secret;
  if (c.secret) secret = QString::fromUtf16(*c.secret);
  const OfflineCredentials::Found found = runTask(OfflineCredentials::find(
      stored, QString::fromUtf16(c.identifier), QString::fromUtf16(c.method), secret, kFast));
  EXPECT_EQ(found.staff.has_value(), c.found);
  // Both members are salted already, so a lookup has nothing to upgrade, whether it succeeds or
  // not.
  EXPECT_FALSE(found.updated.has_value());
}

// A missing secret counts as an empty one. This makes the PIN match with either form, while the
// password member, stored with S3cret, does not match without it. Letter case is ignored for
// identifier and method but decides for the secret.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfflineLookup,
    ::testing::Values(LookupCase{"email in small letters with blanks", u"  anna@salon.ma ",
                                 u"password", u"S3cret", true},
                      LookupCase{"method in capitals", u"anna@salon.ma", u" PASSWORD ", u"S3cret",
                                 true},
                      LookupCase{"password with surrounding blanks", u"anna@salon.ma", u"password",
                                 u"  S3cret\t", true},
                      LookupCase{"password in other letter case", u"anna@salon.ma", u"password",
                                 u"s3cret", false},
                      LookupCase{"another method", u"anna@salon.ma", u"pin", u"S3cret", false},
                      LookupCase{"no password", u"anna@salon.ma", u"password", std::nullopt, false},
                      LookupCase{"pin with blanks", u"1234  ", u"pin", std::nullopt, true},
                      LookupCase{"pin with an empty secret", u"1234", u"pin", u"", true},
                      LookupCase{"wrong pin", u"1235", u"pin", std::nullopt, false}));

TEST(OfflineCredentials, RememberingTheSameCredentialAgainReplacesItsMember) {
  Map stored = runTask(OfflineCredentials::remember(Map::object(), QStringLiteral("1234"),
                                                    QStringLiteral("pin"), staffMap(1),
                                                    std::nullopt, kFast));
  // With a random name and a fresh salt per member, the same credential can only be recognised by
  // deriving it again with the stored salt. " 1234" and "PIN" normalise to the values used before,
  // so the member is replaced and the size stays 1.
  stored = runTask(OfflineCredentials::remember(
      stored, QStringLiteral(" 1234"), QStringLiteral("PIN"), staffMap(2), std::nullopt, kFast));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->at("staff"), staffMap(2));

  // A changed PIN adds a member and leaves the old one.
  stored = runTask(OfflineCredentials::remember(
      stored, QStringLiteral("9999"), QStringLiteral("pin"), staffMap(2), std::nullopt, kFast));
  EXPECT_EQ(stored.size(), 2u);
}

TEST(OfflineCredentials, TakesTheFirstMatchingMemberInTheMapsOrder) {
  // The literal is split because "\01234" would be read as the octal escape \012 followed by "34".
  // The length is 3 + 1 + 4 + 1 = 9, where the last zero byte stands before an empty secret.
  const QByteArray text(
      "pin\0"
      "1234\0",
      9);
  Map stored = Map::object();
  stored["b-member"] = saltedMember(text, "pin", "not a map");  // matches, but no staff map
  stored["c-member"] = saltedMember(text, "pin", staffMap(3));
  stored["a-member"] = saltedMember(text, "pin", staffMap(1));
  stored["d-member"] = saltedMember(text, "password", staffMap(4));  // other method

  const auto found = runTask(OfflineCredentials::find(stored, QStringLiteral("1234"),
                                                      QStringLiteral("pin"), std::nullopt, kFast));
  // Insertion order decides, not the alphabet: b-member comes first but has no usable staff entry,
  // so the search goes on to c-member and never needs a-member.
  EXPECT_EQ(found.staff, staffMap(3));
}

TEST(OfflineCredentials, ALegacyMemberIsAcceptedAndSaltedOnUse) {
  const QByteArray text(
      "pin\0"
      "1234\0",
      9);
  // A legacy member has no salt: its name is the plain SHA-256 of the same joined text, and it
  // holds just the staff entry and the time.
  const std::string legacyName =
      QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().toStdString();
  // The method comes first here, whereas remember and find take the identifier first.
  ASSERT_EQ(OfflineCredentials::credentialHash(QStringLiteral("pin"), QStringLiteral("1234"), {}),
            QString::fromStdString(legacyName));
  Map stored = Map::object();
  stored["other"] = Map{{"keep", true}};
  stored[legacyName] = Map{{"staff", staffMap(5)}, {"saved_at", "2023-03-03T03:03:03.000Z"}};

  const auto wrong = runTask(OfflineCredentials::find(stored, QStringLiteral("4321"),
                                                      QStringLiteral("pin"), std::nullopt, kFast));
  EXPECT_FALSE(wrong.staff);
  // A failed lookup does not touch the legacy member or ask for anything to be stored.
  EXPECT_FALSE(wrong.updated);

  const auto found = runTask(OfflineCredentials::find(stored, QStringLiteral("1234"),
                                                      QStringLiteral("pin"), std::nullopt, kFast));
  EXPECT_EQ(found.staff, staffMap(5));
  // The caller has to store this map, or the legacy member stays and is converted again at the
  // next lookup.
  ASSERT_TRUE(found.updated);
  const Map& updated = *found.updated;
  EXPECT_FALSE(updated.contains(legacyName));
  // Members unrelated to the credential are carried over unchanged.
  EXPECT_EQ(updated["other"], stored["other"]);
  ASSERT_EQ(updated.size(), 2u);
  // The salted member is appended, so it is the last one, after "other".
  const Map& salted = std::prev(updated.end()).value();
  EXPECT_EQ(salted["staff"], staffMap(5));
  // The upgrade keeps the original time and does not put in the time from kFast, so a member does
  // not look newer for having been converted.
  EXPECT_EQ(salted["saved_at"], "2023-03-03T03:03:03.000Z");
  EXPECT_EQ(salted["method"], "pin");
  EXPECT_EQ(
      QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, text, fromHex(salted["salt"]),
                                         salted["iterations"].get<int>(), 32),
      fromHex(salted["verifier"]));

  // From now on the salted member answers, and nothing needs storing again.
  const auto again = runTask(OfflineCredentials::find(updated, QStringLiteral("1234"),
                                                      QStringLiteral("pin"), std::nullopt, kFast));
  EXPECT_EQ(again.staff, staffMap(5));
  EXPECT_FALSE(again.updated);
}

TEST(OfflineCredentials, MembersOfNeitherFormAreKeptAndNeverMatch) {
  const QByteArray text(
      "pin\0"
      "1234\0",
      9);
  Map badHex = saltedMember(text, "pin", staffMap(1));
  // Two digits are replaced, so the length stays at 64 characters and only the check for hex
  // digits can refuse it.
  badHex["verifier"] = "zz" + badHex["verifier"].get<std::string>().substr(2);
  Map textCount = saltedMember(text, "pin", staffMap(2));
  // The number is right but it is a string, and it is not converted.
  textCount["iterations"] = "50";
  Map stored = Map::object();
  stored["number"] = 5;
  stored["bad-hex"] = badHex;
  stored["text-count"] = textCount;
  // The name is the correct legacy digest for this PIN, yet the member is refused because its
  // staff entry is not a map.
  stored[OfflineCredentials::credentialHash(QStringLiteral("pin"), QStringLiteral("1234"), {})
             .toStdString()] = Map{{"staff", "not a map"}};

  const auto found = runTask(OfflineCredentials::find(stored, QStringLiteral("1234"),
                                                      QStringLiteral("pin"), std::nullopt, kFast));
  EXPECT_FALSE(found.staff);
  EXPECT_FALSE(found.updated);

  const Map remembered = runTask(OfflineCredentials::remember(
      stored, QStringLiteral("1234"), QStringLiteral("pin"), staffMap(9), std::nullopt, kFast));
  // Entries that cannot be read are not cleaned away when a new member is added, even though two
  // of them were built from the same PIN.
  EXPECT_EQ(remembered["number"], 5);
  EXPECT_EQ(remembered["bad-hex"], badHex);
  EXPECT_EQ(remembered["text-count"], textCount);
}

TEST(OfflineCredentials, AnUnreadableRowIsAnEmptyMap) {
  // No value, a null string, broken JSON, and valid JSON that is no object all give an empty map
  // instead of an error.
  for (const std::optional<QString>& row :
       {std::optional<QString>(), std::optional<QString>(QString()),
        std::optional<QString>(QStringLiteral("not json")),
        std::optional<QString>(QStringLiteral("[1,2]")),
        std::optional<QString>(QStringLiteral("\"text\""))}) {
    EXPECT_EQ(OfflineCredentials::decode(row), Map::object());
  }
  const QString text = QStringLiteral(R"({"b":{"x":1},"a":2})");
  // The text comes back the same, with "b" before "a" and no added blanks, so decoding and
  // encoding do not reorder a row.
  EXPECT_EQ(OfflineCredentials::encode(OfflineCredentials::decode(text)), text);
}

TEST(OfflineCredentials, ComparesInFullLength) {
  EXPECT_TRUE(OfflineCredentials::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(OfflineCredentials::constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(OfflineCredentials::constantTimeEquals("abc", "ab"));
  // The zero byte counts as content: a comparison that stops at it, as C strings do, would call
  // these two equal.
  EXPECT_FALSE(OfflineCredentials::constantTimeEquals(QByteArray("a\0b", 3), "a"));
}

// A member may ask at most ten times the cost of new ones: a row that asks more could stall
// every sign-in, so it never matches, even with the right PIN.
TEST(OfflineCredentials, AMemberAskingTooManyIterationsNeverMatches) {
  OfflineCredentials::Options costly = kFast;
  // One more than the highest count allowed, so this is the first value that must be refused.
  costly.iterations = 10 * OfflineCredentials::kIterations + 1;
  const Map stored = runTask(OfflineCredentials::remember(Map::object(), QStringLiteral("1234"),
                                                          QStringLiteral("pin"), staffMap(1),
                                                          std::nullopt, costly));
  // Remembering does not apply the limit. This makes sure the costly member was really stored, so
  // that the failed lookup below comes from its count and not from a missing member.
  ASSERT_EQ(stored.begin()->at("iterations"), costly.iterations);
  const auto found = runTask(OfflineCredentials::find(stored, QStringLiteral("1234"),
                                                      QStringLiteral("pin"), std::nullopt, kFast));
  EXPECT_FALSE(found.staff);
}

}  // namespace
}  // namespace corvanta
