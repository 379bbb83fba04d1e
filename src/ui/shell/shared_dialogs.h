#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "i18n/app_strings.h"

class QWidget;

namespace corvanta {

class ServiceRegistry;

// The language dialog over `context`'s window: a chosen language is stored as the terminal's,
// then made the registry's, and the whole window redraws in it. Cancel or dismissal changes
// nothing. A failed write is shown in the message bar and leaves the language as it was.
QCoro::Task<> showLanguageDialog(QWidget* context, ServiceRegistry& registry);

// The network diagnostics of `baseUrl`, layer by layer, in a dialog over `context`'s window. The
// sync steps that keep failing show at once; the tests of the network follow as they end. The
// run goes on when the dialog is closed and then shows nothing.
QCoro::Task<> showNetworkDiagnostics(QWidget* context, QString baseUrl);

// Asks before the terminal goes offline: true only for an explicit confirmation.
QCoro::Task<bool> confirmOfflineMode(QWidget* context, const AppStrings& strings);

}  // namespace corvanta
