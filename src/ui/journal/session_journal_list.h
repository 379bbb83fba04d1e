#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <functional>
#include <vector>

#include "app/journal/journal_rules.h"
#include "i18n/app_strings.h"

namespace corvanta {

// The journal's sections: open sessions, days, closed sessions, each under its header.
class JournalListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class RowKind { header, session, day };
  struct Row {
    RowKind kind;
    QString title;  // headers
    journal::SessionEntry session;
    journal::DayEntry day;
    bool ticked = false;
    bool canTick = false;
    bool canPrint = false;
    bool canClose = false;
    bool lastOfSection = false;
  };
  struct Inputs {
    std::vector<journal::SessionEntry> open;
    std::vector<journal::DayEntry> days;
    std::vector<journal::SessionEntry> closed;
    std::vector<int64_t> selected;
    std::optional<Json> staff;
    std::function<QString(int64_t)> money;
  };

  explicit JournalListModel(QObject* parent = nullptr);
  void setInputs(Inputs inputs, const AppStrings& strings);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const Row* rowAt(int row) const;
  const AppStrings& strings() const { return _strings; }
  QString money(int64_t cents) const;
  // The row of a session or a day, -1 when it is not listed.
  int rowOfSession(int64_t id) const;
  int rowOfDay(int64_t id) const;

 private:
  Inputs _in;
  AppStrings _strings = AppStrings::of(QStringLiteral("fr"));
  std::vector<Row> _rows;
};

// What a tap on a line asks for.
enum class JournalRowAction { toggle, open, print, close };

// Paints the headers and lines; turns taps on a line's controls into actions.
class JournalListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit JournalListDelegate(JournalListModel* model, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  // Where a line's controls are (for taps, and for tests).
  struct Hits {
    QRect check;
    QRect print;
    QRect close;
  };
  Hits hits(const QRect& line, const JournalListModel::Row& row, bool rtl) const;

 Q_SIGNALS:
  void action(JournalRowAction action, int row);

 private:
  JournalListModel* _model;
};

}  // namespace corvanta
