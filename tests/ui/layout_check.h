#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

#include "ui/shell/overlay_dialog.h"

namespace corvanta::test {

// What a person meets on a window as it is laid out now. Every control of the top layer (the
// open dialog's card, else the whole window) is checked:
// - whole inside the window, or inside a scroll area that can bring all of it into view;
// - not under another control or text: two of them overlap only when one holds the other;
// - its text not cut: a label's lines fit its height, a button's text its width;
// - a touch target of at least 48 by 48 pixels (a check box, a radio button, a field or a
//   drop-down at least 48 high).
// The transient message bar is left out: it floats over the screen for a moment by design.
// Each fault is one line naming the control by its object name (or its class and text).
class LayoutCheck {
 public:
  static constexpr int kTouch = 48;

  explicit LayoutCheck(QWidget* window) : _window(window) {}

  QStringList faults() {
    _faults.clear();
    QWidget* layer = _topLayer();
    QList<QWidget*> items;
    for (QWidget* w : layer->findChildren<QWidget*>()) {
      if (_shown(w) && _counts(w)) items.append(w);
    }
    for (QWidget* w : items) {
      _checkPlace(w);
      _checkText(w);
      _checkSize(w);
    }
    for (int i = 0; i < items.size(); ++i) {
      for (int j = i + 1; j < items.size(); ++j) _checkOverlap(items[i], items[j]);
    }
    _faults.removeDuplicates();
    return _faults;
  }

  static QString name(const QWidget* w) {
    QString text;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    text = text.simplified().left(40);
    const QString object =
        w->objectName().isEmpty() ? QString() : w->objectName() + QLatin1Char(' ');
    return object + QLatin1Char('<') + QLatin1String(w->metaObject()->className()) +
           QLatin1Char('>') + (text.isEmpty() ? QString() : QStringLiteral(" \"") + text + "\"");
  }

 private:
  QWidget* _topLayer() const {
    QWidget* layer = _window;
    for (QObject* child : _window->children()) {
      auto* dialog = qobject_cast<OverlayDialog*>(child);
      if (dialog && dialog->isVisible() && !dialog->isFinished()) layer = dialog->card();
    }
    return layer;
  }

  bool _shown(const QWidget* w) const {
    if (!w->isVisible()) return false;
    for (const QWidget* p = w; p && p != _window; p = p->parentWidget()) {
      if (!p->isVisible()) return false;
    }
    return true;
  }

  // Controls and texts; the parts of a control (its label, its badge) are the control's.
  static bool _isControl(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w)) return false;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QTabBar*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
  }
  bool _counts(const QWidget* w) const {
    // A message bar floats over the screen for a moment by design; it is checked against the
    // dialogs on its own.
    for (const QWidget* p = w; p && p != _window; p = p->parentWidget()) {
      if (p->property("messageBar").toBool()) return false;
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      if (label->text().trimmed().isEmpty() && label->pixmap().isNull()) return false;
    } else if (!_isControl(w)) {
      return false;
    }
    for (const QWidget* p = w->parentWidget(); p && p != _window; p = p->parentWidget()) {
      if (_isControl(p)) return false;
    }
    return true;
  }

  // What a person sees of `w`: an item view's viewport, else the widget.
  QRect _visibleRect(const QWidget* w) const {
    if (const auto* view = qobject_cast<const QAbstractScrollArea*>(w)) {
      const QWidget* port = view->viewport();
      return QRect(port->mapTo(_window, QPoint(0, 0)), port->size());
    }
    return QRect(w->mapTo(_window, QPoint(0, 0)), w->size());
  }

  void _checkPlace(const QWidget* w) {
    if (w->width() <= 0 || w->height() <= 0) {
      _faults << name(w) + QStringLiteral(": squeezed to nothing");
      return;
    }
    // Each parent clips its children; a scroll area's viewport only where it cannot scroll, and
    // from there on the area itself is what must be whole.
    QRect target(w->mapTo(_window, QPoint(0, 0)), w->size());
    QRect clip = _window->rect();
    for (const QWidget* p = w->parentWidget(); p && p != _window; p = p->parentWidget()) {
      const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
      if (area && area->viewport() == p) {
        const QRect port(p->mapTo(_window, QPoint(0, 0)), p->size());
        const bool scrollsDown = area->verticalScrollBar()->maximum() > 0;
        const bool scrollsAcross = area->horizontalScrollBar()->maximum() > 0;
        // A text longer than the area is read by scrolling; a control must fit.
        const bool readable = qobject_cast<const QLabel*>(w) != nullptr;
        if (scrollsDown ? target.height() > port.height() && !readable
                        : target.top() < port.top() || target.bottom() > port.bottom()) {
          _faults << name(w) + QStringLiteral(": cut at the top or bottom of its scroll area");
        }
        if (scrollsAcross ? target.width() > port.width()
                          : target.left() < port.left() || target.right() > port.right()) {
          _faults << name(w) + QStringLiteral(": cut at a side of its scroll area");
        }
        target = QRect(area->mapTo(_window, QPoint(0, 0)), area->size());
        clip = _window->rect();
        p = area;
        continue;
      }
      clip = clip.intersected(QRect(p->mapTo(_window, QPoint(0, 0)), p->size()));
    }
    if (!clip.contains(target)) {
      _faults << name(w) + QStringLiteral(": outside its window or cut by its parent");
    }
  }

  void _checkText(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + 1) {
          _faults << name(w) + QStringLiteral(": its lines are cut (%1 of %2 px)")
                                   .arg(label->height())
                                   .arg(needed);
        }
      } else if (label->textFormat() != Qt::RichText &&
                 label->sizeHint().width() > label->width() + 1) {
        _faults << name(w) + QStringLiteral(": its text is cut (%1 of %2 px)")
                                 .arg(label->width())
                                 .arg(label->sizeHint().width());
      }
      return;
    }
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    if (!button || button->text().isEmpty() || button->children().size() > 2) return;
    const QFontMetrics metrics(button->font());
    int widest = 0;
    for (const QString& line : button->text().split(QLatin1Char('\n'))) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    if (widest > button->width() - 8) {
      _faults
          << name(w) +
                 QStringLiteral(": its text is cut (%1 of %2 px)").arg(button->width()).arg(widest);
    }
  }

  void _checkSize(const QWidget* w) {
    if (qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractItemView*>(w)) return;
    if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabRect(i).height() < kTouch) {
          _faults
              << name(w) +
                     QStringLiteral(": tab %1 is %2 px high").arg(i).arg(tabs->tabRect(i).height());
        }
      }
      return;
    }
    const bool narrowOk = !qobject_cast<const QAbstractButton*>(w) ||
                          qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w);
    if (w->height() < kTouch || (!narrowOk && w->width() < kTouch)) {
      _faults << name(w) +
                     QStringLiteral(": a %1 x %2 touch target").arg(w->width()).arg(w->height());
    }
  }

  void _checkOverlap(const QWidget* a, const QWidget* b) {
    if (a->isAncestorOf(b) || b->isAncestorOf(a)) return;
    const QRect shared = _visibleRect(a).intersected(_visibleRect(b));
    // A pixel of touching borders is no overlap.
    if (shared.width() <= 1 || shared.height() <= 1) return;
    // Only what shows of them: a part scrolled out of its area is not over anything.
    const QRect seenA = _clipped(a), seenB = _clipped(b);
    const QRect seen = seenA.intersected(seenB);
    if (seen.width() <= 1 || seen.height() <= 1) return;
    _faults << name(a) + QStringLiteral(" and ") + name(b) + QStringLiteral(" overlap");
  }

  QRect _clipped(const QWidget* w) const {
    QRect r = _visibleRect(w);
    for (const QWidget* p = w->parentWidget(); p && p != _window; p = p->parentWidget()) {
      r = r.intersected(QRect(p->mapTo(_window, QPoint(0, 0)), p->size()));
    }
    return r;
  }

  QWidget* _window;
  QStringList _faults;
};

// The signs in the texts of `window`'s buttons and labels that no installed font draws (each
// would show as an empty box), with where they were seen.
inline QStringList missingSigns(QWidget* window) {
  QStringList missing;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window)) continue;
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w); l && l->textFormat() != Qt::RichText) text = l->text();
    if (text.isEmpty()) continue;
    QTextLayout layout(text, w->font());
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
      if (run.glyphIndexes().contains(0)) {
        missing << LayoutCheck::name(w);
        break;
      }
    }
  }
  return missing;
}

// The faults, one per line, for a failure message.
inline QString layoutFaultText(const QStringList& faults) { return faults.join(QLatin1Char('\n')); }

}  // namespace corvanta::test
