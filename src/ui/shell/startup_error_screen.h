#pragma once

#include <QString>
#include <QWidget>

namespace corvanta {

// The window shown when the till could not start: the failure's text, selectable, and where
// the detail went. Fixed French texts, no theme, no action.
class StartupErrorScreen : public QWidget {
  Q_OBJECT

 public:
  explicit StartupErrorScreen(QString message, QWidget* parent = nullptr);

  const QString& message() const { return _message; }

 private:
  QString _message;
};

}  // namespace corvanta
