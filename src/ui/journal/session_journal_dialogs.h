#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "app/journal/journal_rules.h"
#include "i18n/app_strings.h"

class QWidget;

namespace corvanta {

// A confirmation: true only for the filled button; cancel and dismissal answer false.
QCoro::Task<bool> showJournalConfirm(QWidget* host, AppStrings strings, QString title, QString text,
                                     QString confirm);

// The merge of `count` closed sessions: the keep-open switch's value, none when cancelled.
QCoro::Task<std::optional<bool>> showMergeSessionsDialog(QWidget* host, AppStrings strings,
                                                         int count);

// The search: the text chosen (the empty text too), none when cancelled.
QCoro::Task<std::optional<QString>> showJournalSearchDialog(QWidget* host, AppStrings strings,
                                                            QString current);

// What the detail sheet of one session shows and offers, a snapshot taken when it opens.
struct SessionSheet {
  AppStrings strings = AppStrings::of(QStringLiteral("fr"));
  journal::SessionEntry entry;
  Json items = Json::array();
  bool initialIncludeProducts = true;
  bool canPrint = false;
  bool canClose = false;
  std::function<QString(int64_t)> money;
  std::function<void(bool include)> onPrint;
  std::function<void()> onClose;
};

// Completes when the sheet closes (its close button, a tap outside, Esc, or closing the
// session, which then runs `onClose`).
QCoro::Task<> showSessionDetailSheet(QWidget* host, SessionSheet sheet);

}  // namespace corvanta
