#pragma once

#include <QPushButton>
#include <QString>
#include <functional>

namespace corvanta {

// One key of the on-screen keyboards: it never takes the focus from the field it types into.
struct KeySpec {
  QString label;
  QString objectName;
  int height = 48;
  int fontSize = 18;
  bool accent = false;
};
QPushButton* makeKey(QWidget* parent, const KeySpec& spec, std::function<void()> onTap);

// Draws the key again after its properties changed (the accent of a shift key).
void repolishKey(QPushButton* key);

// The keys' look, from the palette of the window they are shown in: rules of the application
// style sheet for every widget whose "keyboard" property is true.
QString keyboardStyleRules();

// "key_" + the label, for keys without a role of their own.
QString keyObjectName(const QString& label);

}  // namespace corvanta
