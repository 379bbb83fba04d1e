#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QVariant>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace corvanta {

// A dialog inside the window: a scrim over the whole window and a white card in its middle.
// It is awaited, never run in a loop of its own. A dismissible one also closes, without a
// result, on a click on the scrim or on Esc. It deletes itself once closed.
class OverlayDialog : public QWidget {
  Q_OBJECT

 public:
  // Placed over the whole of `host`'s window.
  OverlayDialog(QWidget* host, bool dismissible);
  ~OverlayDialog() override;

  void setTitle(const QString& title);
  // Where the dialog's own content goes, between the title and the actions.
  QVBoxLayout* body() const { return _body; }
  // A button that closes the dialog with `result`. Filled buttons are the main action.
  QPushButton* addAction(const QString& text, QVariant result, bool filled);
  QFrame* card() const { return _card; }
  bool isDismissible() const { return _dismissible; }

  // Shows the dialog; completes when it closes, with its result or none.
  QCoro::Task<std::optional<QVariant>> open();
  void finish(QVariant result);
  void dismiss();

 Q_SIGNALS:
  // Invalid when dismissed.
  void finished(QVariant result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _cover();

  bool _dismissible;
  bool _finished = false;
  QFrame* _card;
  QLabel* _title;
  QVBoxLayout* _body;
  QHBoxLayout* _actions;
};

}  // namespace corvanta
