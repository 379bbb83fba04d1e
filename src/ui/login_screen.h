#pragma once

#include <QCoro/QCoroTask>

#include "ui/placeholder_page.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvanta {

// Stands in for the sign-in screen: a PIN signs the staff member in online and opens their
// home screen.
class LoginScreen : public PlaceholderPage {
  Q_OBJECT

 public:
  explicit LoginScreen(QWidget* parent = nullptr);

 protected:
  void retranslate(const AppStrings& strings) override;

 private:
  QCoro::Task<> _signIn();

  QLineEdit* _pin;
  QPushButton* _submit;
  QPushButton* _language;
  QLabel* _error;
  bool _busy = false;
};

}  // namespace corvanta
