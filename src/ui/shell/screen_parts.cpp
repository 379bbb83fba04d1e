/*
 * Builds the small controls that screens share, and the column that switches between loading,
 * failure and content. The builders set object names, style properties and sizes, and leave the
 * signals to the caller: a retry button or segment does nothing until it is connected. A failed
 * read takes two calls, `showLoadFailure` for the text and `LoadingColumn::show` to hide the
 * progress label.
 */
#include "ui/shell/screen_parts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/app_strings.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/theme.h"

namespace corvanta {

LoadFailure makeLoadFailure(QWidget* parent, const char* retryName) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("loadFailure"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 8, 0, 8);
  auto* text = new QLabel(box);
  text->setObjectName(QStringLiteral("loadFailureText"));
  // An error message can hold characters that look like markup; plain text shows them as they are.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setProperty("role", QStringLiteral("error"));
  column->addWidget(text);
  auto* retry = new QPushButton(box);
  retry->setObjectName(QLatin1String(retryName));
  retry->setProperty("variant", QStringLiteral("outlined"));
  retry->setMinimumHeight(theme::kControlHeight);
  column->addWidget(retry, 0, Qt::AlignHCenter);
  box->hide();
  return {box, text, retry};
}

void showLoadFailure(const LoadFailure& failure, const AppStrings& strings,
                     std::exception_ptr error) {
  // Both texts are set at each failure, so they follow the language of the strings passed in;
  // until then the label and the button are blank.
  failure.text->setText(actionFailedMessage(strings, error));
  failure.retry->setText(QStringLiteral("⟳  ") + strings.pairingRetry());
  failure.box->show();
}

void LoadingColumn::show(LoadState state) const {
  // Each state matches one line, so one part shows at a time. The failure box appears with
  // whatever text it last received.
  loading->setVisible(state == LoadState::loading);
  failure.box->setVisible(state == LoadState::failed);
  content->setVisible(state == LoadState::loaded);
}

LoadingColumn makeLoadingColumn(const ScreenFrame& frame, const char* loadingName) {
  auto* loading = new QLabel(QStringLiteral("…"), frame.columnWidget);
  loading->setObjectName(QLatin1String(loadingName));
  loading->setAlignment(Qt::AlignCenter);
  frame.column->addWidget(loading);
  const LoadFailure failure = makeLoadFailure(frame.columnWidget, "retryButton");
  frame.column->addWidget(failure.box);
  auto* content = new QWidget(frame.columnWidget);
  // With the failure box hidden too, the column starts in the loading state without a call to
  // `show`. Hidden widgets take no room in the layout.
  content->hide();
  frame.column->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // What shows stands at the top; the rest of the page stays empty.
  frame.column->addStretch(1);
  return {loading, failure, content, column};
}

QPushButton* makeSegment(QWidget* parent, const char* name, QButtonGroup* group, int id) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setCheckable(true);
  button->setProperty("variant", QStringLiteral("outlined"));
  button->setMinimumHeight(theme::kControlHeight);
  // The group reports the selection by this id, so ids must differ within one group.
  group->addButton(button, id);
  return button;
}

QComboBox* makeChoice(QWidget* parent, const char* name) {
  auto* choice = new QComboBox(parent);
  choice->setObjectName(QLatin1String(name));
  choice->setMinimumHeight(theme::kControlHeight);
  return choice;
}

QLabel* makeSmallLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setProperty("role", QStringLiteral("small"));
  return label;
}

}  // namespace corvanta
