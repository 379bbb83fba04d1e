/*
 * Puts the child in a layout without margins, so it fills the gate and becomes its child widget.
 */
#include "ui/update_gate.h"

#include <QVBoxLayout>

namespace corvanta {

UpdateGate::UpdateGate(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("UpdateGate"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
}

}  // namespace corvanta
