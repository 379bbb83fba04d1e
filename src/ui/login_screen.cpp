/*
 * Signs a staff member in with a PIN and opens the home screen that suits them. The button and the
 * Return key both lead to _signIn, which logs in through PosApi, stores the returned staff record
 * through the registry and then replaces this page in the Navigator. Failures end as text in the
 * error label, and _busy keeps a second attempt from starting while one is under way.
 */
#include "ui/login_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app/detach.h"
#include "app/service_registry.h"
#include "app/staff_controller.h"
#include "net/pos_api.h"
#include "ui/navigator.h"
#include "ui/orders_screen.h"
#include "ui/shared_dialogs.h"
#include "ui/tables_screen.h"

namespace corvanta {

LoginScreen::LoginScreen(QWidget* parent)
    : PlaceholderPage("LoginScreen", "loginTitle", parent),
      _pin(new QLineEdit(this)),
      _submit(new QPushButton(this)),
      _language(new QPushButton(this)),
      _error(new QLabel(this)) {
  _pin->setObjectName(QStringLiteral("pinField"));
  _pin->setEchoMode(QLineEdit::Password);
  _submit->setObjectName(QStringLiteral("signInButton"));
  _language->setObjectName(QStringLiteral("languageButton"));
  _language->setProperty("variant", QStringLiteral("outlined"));
  _error->setObjectName(QStringLiteral("loginError"));
  _error->setTextFormat(Qt::PlainText);
  _error->setWordWrap(true);
  _error->setStyleSheet(QStringLiteral("color: #b3261e;"));
  // The casts give the braced list one element type; its order is the order the widgets are added
  // in.
  for (QWidget* w : {static_cast<QWidget*>(_pin), static_cast<QWidget*>(_submit),
                     static_cast<QWidget*>(_error), static_cast<QWidget*>(_language)}) {
    w->setMinimumWidth(320);
    addContent(w);
  }
  connect(_submit, &QPushButton::clicked, this,
          [this] { detach(_signIn(), QStringLiteral("connexion")); });
  connect(_pin, &QLineEdit::returnPressed, _submit, &QPushButton::click);
  connect(_language, &QPushButton::clicked, this, [this] {
    if (ServiceRegistry* r = registry())
      detach(showLanguageDialog(this, *r), QStringLiteral("langue"));
  });
}

void LoginScreen::retranslate(const AppStrings& strings) {
  PlaceholderPage::retranslate(strings);
  _pin->setPlaceholderText(strings.pinCode());
  _submit->setText(strings.signIn());
  _language->setText(strings.language());
}

QCoro::Task<> LoginScreen::_signIn() {
  // The page may be deleted during either wait; self turns null then and is tested before members
  // are touched again.
  QPointer self(this);
  ServiceRegistry* registry = this->registry();
  if (!registry || _busy) co_return;
  _busy = true;
  _error->clear();
  // Shared pointers keep the strings and the client alive across the waits, whatever happens to
  // the page.
  std::shared_ptr<const AppStrings> strings = registry->stringsProvider.shared();
  std::shared_ptr<PosApi> api = registry->apiProvider.shared();
  PosApi::Credentials credentials;
  credentials.pin = _pin->text().trimmed();
  try {
    auto asking = api->login(credentials);
    const std::optional<Json> answer = co_await asking;
    if (!self) co_return;
    const auto staff = answer ? answer->find("staff") : Json::const_iterator();
    // The null check comes first, since staff points into a real answer only when there is one.
    if (!answer || staff == answer->end() || !staff->is_object()) {
      _error->setText(strings->loginFailed());
      _busy = false;
      co_return;
    }
    const Json map = *staff;
    auto storing = registry->staffProvider().set(map);
    co_await storing;
    if (!self) co_return;
    const auto mode = map.find("work_mode");
    // Only the string "table" opens the tables; a missing or different value opens the orders.
    const bool tables =
        mode != map.end() && mode->is_string() && mode->get<std::string>() == "table";
    if (Navigator* nav = navigator()) {
      nav->replace(tables ? static_cast<Page*>(new TablesScreen) : new OrdersScreen);
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    _error->setText(strings->connectionProblem());
    _busy = false;
  }
}

}  // namespace corvanta
