#pragma once

#include <QString>

#include "core/json_text.h"

namespace corvanta {

class AppStrings;

// A ticket as a small self-contained HTML page: one monospace column, fixed French labels
// except the delivery block's, which follow `strings`. Every value from the ticket is escaped.
// Throws InvalidDataException when `restaurant`, `order` or `report` is not a map, or `items`
// not a list of maps.
QString ticketPreviewHtml(const Json& ticket, const AppStrings& strings);

// "&", "<" and ">" as entities; nothing else changes.
QString _escape(const QString& text);

}  // namespace corvanta
