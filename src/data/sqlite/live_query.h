#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

class Database;

// The untyped half of a live query: what it reads, and the signal screens connect to.
class LiveQueryBase : public QObject {
  Q_OBJECT

 public:
  ~LiveQueryBase() override;
  bool isReady() const { return _ready; }
  const QString& errorText() const { return _error; }
  const std::vector<std::string>& tables() const { return _tables; }

 Q_SIGNALS:
  // New rows have arrived (the first result, or the result after a committed write).
  void changed();
  void failed(const QString& message);

 protected:
  LiveQueryBase(Database* db, std::vector<std::string> tables, QObject* parent);
  Database* _database() const;
  virtual void _start() = 0;
  void _finished(const QString& error);

 private:
  friend class Database;
  void _requery();

  QPointer<Database> _db;
  std::vector<std::string> _tables;
  bool _running = false;
  bool _dirty = false;
  bool _ready = false;
  QString _error;
};

template <class R>
class LiveQuery : public LiveQueryBase {
 public:
  const R& rows() const { return _rows; }

 protected:
  using LiveQueryBase::LiveQueryBase;
  R _rows{};
};

namespace detail {

template <class Q>
class LiveQueryOf final : public LiveQuery<typename Q::Result> {
 public:
  LiveQueryOf(Database* db, Q query, QObject* parent)
      : LiveQuery<typename Q::Result>(db, query.readsTables(), parent), _query(std::move(query)) {}

  void _deliver(std::optional<typename Q::Result> rows, const QString& error) {
    if (rows) this->_rows = std::move(*rows);
    this->_finished(error);
  }

 protected:
  void _start() override;

 private:
  Q _query;
};

}  // namespace detail

}  // namespace corvanta
