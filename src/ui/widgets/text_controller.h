#pragma once

#include <QObject>
#include <QString>

namespace corvanta {

// The text of a field and its selection, in UTF-16 code units. A selection below 0 is not
// valid: the field never had one.
struct TextValue {
  QString text;
  int selectionStart = -1;
  int selectionEnd = -1;

  bool hasValidSelection() const { return selectionStart >= 0 && selectionEnd >= 0; }
  bool operator==(const TextValue&) const = default;
};

// What an on-screen keyboard writes into and a field shows: one value, replaced whole, so
// that each edit tells its listeners once.
class TextController : public QObject {
  Q_OBJECT

 public:
  explicit TextController(QObject* parent = nullptr);
  explicit TextController(QString text, QObject* parent = nullptr);

  const TextValue& value() const { return _value; }
  const QString& text() const { return _value.text; }
  int selectionStart() const { return _value.selectionStart; }
  int selectionEnd() const { return _value.selectionEnd; }

  void setValue(TextValue value);
  // The text with no selection, as a field that was filled but never touched.
  void setText(QString text);
  // Empty, caret at 0.
  void clear();

 Q_SIGNALS:
  void changed();

 private:
  TextValue _value;
};

// Replaces the selection by `text` (appends when there is no valid selection) and puts the
// caret just after it.
void insertInto(TextController& controller, const QString& text);
// Deletes the selection, or the one unit before the caret; nothing at position 0.
void backspaceInto(TextController& controller);

}  // namespace corvanta
