#include <gtest/gtest.h>

#include <ostream>

#include "core/phone.h"

namespace corvanta {
namespace {

struct PhoneCase {
  const char16_t* input;
  const char16_t* normalized;
  bool complete;
};

void PrintTo(const PhoneCase& c, std::ostream* os) {
  *os << '"' << QString::fromUtf16(c.input).toStdString() << '"';
}

class NormalizePhone : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(NormalizePhone, GivesTheKeyForm) {
  const PhoneCase& c = GetParam();
  const QString input = QString::fromUtf16(c.input);
  EXPECT_EQ(normalizePhone(input), QString::fromUtf16(c.normalized)) << input.toStdString();
  EXPECT_EQ(isCompletePhone(input), c.complete) << input.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizePhone,
    ::testing::Values(
        // One national number in its three spellings.
        PhoneCase{u"0612345678", u"212612345678", true},
        PhoneCase{u"+212 6 12 34 56 78", u"212612345678", true},
        PhoneCase{u"00212612345678", u"212612345678", true},
        PhoneCase{u"06-12.34/56 78", u"212612345678", true},
        // A number that already carries the prefix keeps it; a foreign one loses only "00".
        PhoneCase{u"212612345678", u"212612345678", true},
        PhoneCase{u"0033612345678", u"33612345678", false},
        // Short cases.
        PhoneCase{u"0", u"212", false}, PhoneCase{u"00", u"", false},
        PhoneCase{u"000", u"212", false}, PhoneCase{u"", u"", false},
        PhoneCase{u"abc +-", u"", false},
        // Arabic-Indic digits are not ASCII digits.
        PhoneCase{u"\u0660\u0666\u0661\u0662", u"", false},
        // Eleven digits are not complete, twelve are.
        PhoneCase{u"21261234567", u"21261234567", false},
        PhoneCase{u"061234567", u"21261234567", false}));

}  // namespace
}  // namespace corvanta
