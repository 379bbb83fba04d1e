#pragma once

#include <QString>
#include <exception>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace corvanta {

class AppStrings;
struct ScreenFrame;

// What a page shows of a read it needs: the failure with its retry.
struct LoadFailure {
  QWidget* box;
  QLabel* text;
  QPushButton* retry;
};
// Hidden until `showLoadFailure`; the retry button is named `retryName`.
LoadFailure makeLoadFailure(QWidget* parent, const char* retryName);
// The failure (`actionFailed` and the error, secrets removed) and the retry text, shown.
void showLoadFailure(const LoadFailure& failure, const AppStrings& strings,
                     std::exception_ptr error);

enum class LoadState { loading, loaded, failed };

// The column of a settings page that loads first: a centred progress text until `content`, whose
// layout is `column`, is shown; a failed read shows `failure` instead, with its retry.
struct LoadingColumn {
  QLabel* loading;
  LoadFailure failure;
  QWidget* content;
  QVBoxLayout* column;

  void show(LoadState state) const;
};
LoadingColumn makeLoadingColumn(const ScreenFrame& frame, const char* loadingName);

// One segment of a selector: checkable, touch-sized, filled while selected.
QPushButton* makeSegment(QWidget* parent, const char* name, QButtonGroup* group, int id);
// A drop-down of a settings page, touch-sized.
QComboBox* makeChoice(QWidget* parent, const char* name);
// A small label above or under a control, in plain text.
QLabel* makeSmallLabel(QWidget* parent, const char* name, const QString& text = {});

}  // namespace corvanta
