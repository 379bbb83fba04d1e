#pragma once

#include <QObject>

namespace corvanta {

// For a unique_ptr to a QObject let go from inside one of its own signals, where deleting it
// at once would pull it from under its caller.
struct DeleteLater {
  void operator()(QObject* object) const {
    if (object) object->deleteLater();
  }
};

}  // namespace corvanta
