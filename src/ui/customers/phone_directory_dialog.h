#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QStyledItemDelegate>
#include <memory>
#include <optional>

#include "core/json_text.h"

class QListView;

namespace corvanta {

class PhoneDirectoryPager;
class PosApi;

// The pager's entries as tiles; appends insert rows, so a page costs only its own rows.
class PhoneDirectoryModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { entryRole = Qt::UserRole + 1, tileRole };

  PhoneDirectoryModel(PhoneDirectoryPager* pager, QString typedPhone, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  PhoneDirectoryPager* _pager;
  QString _typed;
  QDateTime _now;
};

class PhoneDirectoryTileDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The salon's recent calls, five at a time, newest first; a tap picks one.
class PhoneDirectoryDialog {
 public:
  PhoneDirectoryDialog() = delete;
  // Over `host`; the picked entry as the server sent it, nothing when closed.
  static QCoro::Task<std::optional<Json>> open(QWidget* host, std::shared_ptr<PosApi> api,
                                               QString typedPhone);
};

// The text of the picked entry for a phone field.
QString pickedNumber(const std::optional<Json>& entry);

}  // namespace corvanta
