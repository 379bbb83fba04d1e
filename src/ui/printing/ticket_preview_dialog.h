#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "i18n/app_strings.h"

class QWidget;

namespace corvanta {

// A ticket's preview page (ticketPreviewHtml) over `context`'s window: true only when the
// staff member chooses to print; closing or dismissing it gives false.
QCoro::Task<bool> showTicketPreviewDialog(QWidget* context, QString html, AppStrings strings);

}  // namespace corvanta
