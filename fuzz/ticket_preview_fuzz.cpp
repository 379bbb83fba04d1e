// A queued ticket's stored text shown as a preview: whatever the text, the page is made or the
// ticket refused with an InvalidDataException, and no value from it can open or close a tag.
#include <QRegularExpression>

#include "fuzz_support.h"
#include "i18n/app_strings.h"
#include "print/ticket_preview.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> ticket = parseJson(fuzz::text(data, size));
  if (!ticket || !ticket->is_object()) return 0;
  static const AppStrings strings = AppStrings::of(QStringLiteral("fr"));
  const std::optional<QString> page =
      fuzz::unlessRefused([&] { return ticketPreviewHtml(*ticket, strings); });
  if (!page) return 0;
  // Only the page's own tags hold "<" or ">".
  static const QRegularExpression ownTags(QStringLiteral(
      R"(</?(html|body|div|hr|table|tr|td)( colspan="2"| width="100%")?( style="[^"<>]*")?/?>)"));
  QString rest = *page;
  rest.remove(ownTags);
  if (rest.contains(QLatin1Char('<')) || rest.contains(QLatin1Char('>'))) std::abort();
  return 0;
}
