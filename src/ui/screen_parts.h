#pragma once

#include <QString>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace corvanta {

struct ScreenFrame;

// The column of a settings page that loads first: a centred progress text until `content`, whose
// layout is `column`, is shown.
struct LoadingColumn {
  QLabel* loading;
  QWidget* content;
  QVBoxLayout* column;
};
LoadingColumn makeLoadingColumn(const ScreenFrame& frame, const char* loadingName);

// One segment of a selector: checkable, touch-sized, filled while selected.
QPushButton* makeSegment(QWidget* parent, const char* name, QButtonGroup* group, int id);
// A drop-down of a settings page, touch-sized.
QComboBox* makeChoice(QWidget* parent, const char* name);
// A small label above or under a control, in plain text.
QLabel* makeSmallLabel(QWidget* parent, const char* name, const QString& text = {});

}  // namespace corvanta
