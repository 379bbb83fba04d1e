/*
 * A widget built inside an overlay owns the phone, name and address fields, a look-up and the list
 * of recent calls. Callers go through the static coroutine, which gives back either a selection or
 * nothing. The private slots lead from a typed phone, a recent entry or a suggestion towards the
 * single stored result.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/customers/customer_maps.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace corvanta {

class CustomerFields;
class CustomerLookup;
class OverlayDialog;
class PosApi;
class ServiceRegistry;

// Attaches a customer to the open sale by phone: typed, picked from the recent calls or from
// the look-up's suggestions. Its texts are French in every language.
class CustomerDialog : public QWidget {
  Q_OBJECT

 public:
  // Over `host`; nothing when cancelled.
  static QCoro::Task<std::optional<CustomerSelection>> open(QWidget* host,
                                                            ServiceRegistry& registry,
                                                            CustomerDialogStart start);

  CustomerDialog(OverlayDialog* dialog, ServiceRegistry& registry, CustomerDialogStart start);

  CustomerFields* fields() const { return _fields; }
  CustomerLookup* lookup() const { return _lookup; }
  // awaitSelection copies a view's value when its overlay emits finished, so under that helper the
  // value must be stored before the dialog closes.
  const std::optional<CustomerSelection>& selection() const { return _selection; }

 private:
  void _begin();
  void _onPhoneChanged();
  void _refreshRecent();
  void _applyLookup();
  void _selectRecentNumber(const Json& entry);
  QWidget* _recentRow(const Json& entry);
  void _selectSuggestion(const Json& customer);
  void _submit();
  QCoro::Task<> _loadRecentNumbers();
  QCoro::Task<> _openPhoneDirectory();

  // Turns null by itself once the overlay is destroyed, which a coroutine resuming later can test.
  QPointer<OverlayDialog> _dialog;
  std::shared_ptr<PosApi> _api;
  CustomerDialogStart _start;
  std::optional<CustomerSelection> _selection;
  CustomerFields* _fields = nullptr;
  CustomerLookup* _lookup = nullptr;
  std::vector<Json> _recentNumbers;
  bool _loadingRecent = false;
  QWidget* _recent = nullptr;
  QProgressBar* _recentProgress = nullptr;
  QListWidget* _recentList = nullptr;
};

}  // namespace corvanta
