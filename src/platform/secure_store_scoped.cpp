/*
 * Puts a fixed prefix before the entry name and hands the call to a shared inner store, whose own
 * task goes back to the caller unchanged.
 */
#include "platform/secure_store_scoped.h"

namespace corvanta {

namespace {

class ScopedSecureStore : public SecureStore {
 public:
  // Scopes nest: with scope "b" wrapped around scope "a", the name "x" becomes "b/x" here and
  // "a/b/x" one store further in.
  ScopedSecureStore(std::shared_ptr<SecureStore> inner, QString scope)
      : _inner(std::move(inner)), _prefix(std::move(scope) + QLatin1Char('/')) {}

  QCoro::Task<std::optional<QString>> read(QString name) override {
    return _inner->read(_prefix + name);
  }
  QCoro::Task<> write(QString name, QString value) override {
    return _inner->write(_prefix + name, std::move(value));
  }
  QCoro::Task<> remove(QString name) override { return _inner->remove(_prefix + name); }

 private:
  std::shared_ptr<SecureStore> _inner;
  QString _prefix;
};

}  // namespace

std::shared_ptr<SecureStore> scopedSecureStore(std::shared_ptr<SecureStore> inner, QString scope) {
  if (scope.isEmpty()) return inner;
  return std::make_shared<ScopedSecureStore>(std::move(inner), std::move(scope));
}

}  // namespace corvanta
