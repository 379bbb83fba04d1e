#include "ui/printing/ticket_preview_dialog.h"

#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/shell/overlay_dialog.h"

namespace corvanta {

QCoro::Task<bool> showTicketPreviewDialog(QWidget* context, QString html, AppStrings strings) {
  auto* dialog = new OverlayDialog(context, true);
  dialog->setObjectName(QStringLiteral("ticketPreviewDialog"));
  dialog->setTitle(strings.ticketPreview());
  auto* page = new QTextBrowser(dialog->card());
  page->setObjectName(QStringLiteral("ticketPreviewPage"));
  // The page is the ticket's own text: nothing in it may open anything.
  page->setOpenLinks(false);
  page->setOpenExternalLinks(false);
  page->setHtml(html);
  // The ticket is one left-to-right column, whatever the interface's direction.
  page->setLayoutDirection(Qt::LeftToRight);
  // Room for a ticket on the smallest screen, with the title and the buttons.
  const int windowHeight = context && context->window() ? context->window()->height() : 600;
  // The window's style sheet sets text fields' min-height: the page's own rule wins over it.
  const int height = std::max(160, std::min(480, windowHeight - 260));
  page->setStyleSheet(QStringLiteral("QTextBrowser { min-height: %1px; }").arg(height));
  dialog->body()->addWidget(page);
  dialog->addAction(strings.close(), QVariant(false), false)
      ->setObjectName(QStringLiteral("closeButton"));
  dialog->addAction(strings.printNow(), QVariant(true), true)
      ->setObjectName(QStringLiteral("printNowButton"));
  auto opening = dialog->open();
  const std::optional<QVariant> result = co_await opening;
  co_return result && result->toBool();
}

}  // namespace corvanta
