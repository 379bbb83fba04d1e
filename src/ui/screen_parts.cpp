/*
 * Builds the small widgets that settings pages share, each with an object name and a Qt parent
 * that owns it. The caller fills in the texts and connects the signals.
 */
#include "ui/screen_parts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app_bar.h"
#include "ui/theme.h"

namespace corvanta {

LoadingColumn makeLoadingColumn(const ScreenFrame& frame, const char* loadingName) {
  auto* loading = new QLabel(QStringLiteral("…"), frame.columnWidget);
  loading->setObjectName(QLatin1String(loadingName));
  loading->setAlignment(Qt::AlignCenter);
  frame.column->addWidget(loading);
  auto* content = new QWidget(frame.columnWidget);
  // Hidden explicitly, so showing the page does not show it: the page itself hides `loading` and
  // shows `content` once loaded.
  content->hide();
  frame.column->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  return {loading, content, column};
}

QPushButton* makeSegment(QWidget* parent, const char* name, QButtonGroup* group, int id) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setCheckable(true);
  button->setProperty("variant", QStringLiteral("outlined"));
  button->setMinimumHeight(theme::kControlHeight);
  // The fill follows the checked state through the style sheet, so no code has to repaint it.
  button->setStyleSheet(QStringLiteral("QPushButton:checked { background: %1; color: white; }")
                            .arg(theme::kPrimary.name()));
  // The group reports this id for the segment, so ids must differ within one group.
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
  // Markup characters in the text are shown as they are.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("font-size: 12px;"));
  return label;
}

}  // namespace corvanta
