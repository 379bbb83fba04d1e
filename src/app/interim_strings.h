#pragma once

#include <QString>
#include <memory>

namespace corvanta {

// The few interface texts the root, its dialogs and the stand-in screens show, until the full
// text table takes their place. Same keys and texts as the table; "fr", "ar" or "en".
class InterimStrings {
 public:
  // The texts of that language; any other code gives French.
  static std::shared_ptr<const InterimStrings> of(const QString& languageCode);

  const QString& languageCode() const { return _languageCode; }
  bool isRtl() const { return _languageCode == QLatin1String("ar"); }
  // The text of `key`; an unknown key gives the key itself, so a gap shows on screen.
  QString text(const char* key) const;

 private:
  explicit InterimStrings(QString languageCode) : _languageCode(std::move(languageCode)) {}
  QString _languageCode;
};

// What the registry holds as the current text table.
using Strings = InterimStrings;

}  // namespace corvanta
