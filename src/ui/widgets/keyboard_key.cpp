/*
 * Builds the keys of the on-screen keyboards and the style rules that draw them. makeKey stores
 * height, font size and accent as properties; the rules select on the last two, and repolishKey
 * reads the height back. The rules apply under a widget whose "keyboard" property is true.
 */
#include "ui/widgets/keyboard_key.h"

#include <QEvent>
#include <QStyle>

namespace corvanta {

namespace {

// Style sheets set a minimum height when they polish a button: the key's own height is put
// back after each polish.
class KeyButton : public QPushButton {
 public:
  KeyButton(const QString& label, int height, QWidget* parent)
      : QPushButton(label, parent), _height(height) {}

 protected:
  bool event(QEvent* event) override {
    // The base class goes first, so that the height set below replaces the one the polish brought.
    const bool handled = QPushButton::event(event);
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
      setFixedHeight(_height);
    }
    return handled;
  }

 private:
  int _height;
};

}  // namespace

// Meant for keys from makeKey: without the "keyHeight" property the height would read as 0.
void repolishKey(QPushButton* key) {
  key->style()->unpolish(key);
  key->style()->polish(key);
  key->setFixedHeight(key->property("keyHeight").toInt());
}

QPushButton* makeKey(QWidget* parent, const KeySpec& spec, std::function<void()> onTap) {
  // "&" would mark a shortcut and vanish from the key: doubled, it is drawn.
  auto* key =
      new KeyButton(QString(spec.label).replace(u'&', QStringLiteral("&&")), spec.height, parent);
  key->setProperty("keyHeight", spec.height);
  key->setObjectName(spec.objectName);
  key->setFocusPolicy(Qt::NoFocus);
  // In a dialog, an auto-default button could be pressed by Return.
  key->setAutoDefault(false);
  key->setFixedHeight(spec.height);
  key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  key->setMinimumWidth(0);
  key->setProperty("keySize", spec.fontSize);
  key->setProperty("accent", spec.accent);
  // onTap must hold a function, as it is called without a check.
  QObject::connect(key, &QPushButton::clicked, key, [onTap = std::move(onTap)] { onTap(); });
  return key;
}

// Font sizes are matched by exact value: a KeySpec with a size other than 15, 17, 18, 20 or 22
// gets no font-size rule here.
QString keyboardStyleRules() {
  return QStringLiteral(R"(
*[keyboard="true"] QPushButton { min-width: 0px; padding: 0px; border-radius: 10px;
  background: palette(base); color: palette(text); border: 1px solid palette(mid);
  font-weight: 600; }
*[keyboard="true"] QPushButton:pressed { background: palette(alternate-base); }
*[keyboard="true"] QPushButton[accent="true"] { background: palette(highlight);
  color: palette(highlighted-text); border: none; }
*[keyboard="true"] QPushButton[keySize="15"] { font-size: 15px; }
*[keyboard="true"] QPushButton[keySize="17"] { font-size: 17px; }
*[keyboard="true"] QPushButton[keySize="18"] { font-size: 18px; }
*[keyboard="true"] QPushButton[keySize="20"] { font-size: 20px; }
*[keyboard="true"] QPushButton[keySize="22"] { font-size: 22px; }
QFrame#mini-keyboard { background: palette(window); border-radius: 10px; }
)");
}

QString keyObjectName(const QString& label) { return QStringLiteral("key_") + label; }

}  // namespace corvanta
