#pragma once

#include <QCoro/QCoroTask>

#include "ui/placeholder_page.h"

class QLabel;

namespace corvanta {

// Stands in for the pairing screen: asks the server for a pairing code, polls until it is
// confirmed, stores the terminal token and opens the sign-in.
class PairingScreen : public PlaceholderPage {
  Q_OBJECT

 public:
  explicit PairingScreen(QWidget* parent = nullptr);

 protected:
  void firstShown() override;

 private:
  QCoro::Task<> _pair();

  QLabel* _code;
  QLabel* _status;
};

}  // namespace corvanta
