#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "data/local/tables.h"

namespace corvanta {

class PictureCache;

// The rail's rows: "all" first (no category), then one per category of the query.
class CategoryRailModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { CategoryIdRole = Qt::UserRole + 1, ImageUrlRole, SelectedRole };

  using QAbstractListModel::QAbstractListModel;

  void setRows(const QString& allLabel, const std::vector<Category>& categories);
  void setSelected(std::optional<int64_t> categoryId);
  // The category of a row; none for "all".
  std::optional<int64_t> categoryAt(int row) const;
  void pictureReady(const QString& url);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Row {
    std::optional<int64_t> id;
    QString name;
    QString imageUrl;
  };
  std::vector<Row> _rows;
  std::optional<int64_t> _selected;
};

// A dense row: the 36-pixel picture, then the name in bold, two lines at most.
class CategoryRailDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kThumb = 36;
  static constexpr int kRowHeight = 56;

  explicit CategoryRailDelegate(PictureCache& pictures, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  PictureCache& _cache;
};

}  // namespace corvanta
