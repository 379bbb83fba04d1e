#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/customers/customer_maps.h"

class QComboBox;

namespace corvanta {

class AppStrings;
class CustomerFields;
class CustomerLookup;
class OverlayDialog;
class PosApi;
class ServiceRegistry;

// The delivery of the open sale: one of the configured methods, and the customer's name, phone
// and address, filled from the profile that a complete phone finds.
class DeliveryDialog : public QWidget {
  Q_OBJECT

 public:
  // Over `host`; nothing when cancelled.
  static QCoro::Task<std::optional<DeliverySelection>> open(QWidget* host,
                                                            ServiceRegistry& registry,
                                                            std::vector<Json> methods,
                                                            DeliveryDialogStart start);

  DeliveryDialog(OverlayDialog* dialog, ServiceRegistry& registry, std::vector<Json> methods,
                 DeliveryDialogStart start);

  CustomerFields* fields() const { return _fields; }
  CustomerLookup* lookup() const { return _lookup; }
  std::optional<int64_t> methodId() const { return _methodId; }
  const std::optional<DeliverySelection>& selection() const { return _selection; }

 private:
  void _applyLookup(bool found);
  void _selectSuggestion(const Json& customer);
  void _submit();
  QCoro::Task<> _openPhoneDirectory();

  QPointer<OverlayDialog> _dialog;
  std::shared_ptr<PosApi> _api;
  std::vector<Json> _methods;
  QString _language;
  QString _missing;
  std::optional<int64_t> _methodId;
  std::optional<DeliverySelection> _selection;
  CustomerFields* _fields = nullptr;
  CustomerLookup* _lookup = nullptr;
  QComboBox* _method = nullptr;
};

}  // namespace corvanta
