// Loaded into the real till by the real-X suite (QT_QPA_GENERIC_PLUGINS=corvantaprobe:FILE): it
// writes what the window shows, every control with its place on the screen, to FILE, so the
// suite finds where to tap by name or text. It never touches the program's input or state.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class UiProbe : public QObject {
 public:
  UiProbe(QString path, QObject* parent) : QObject(parent), _path(std::move(path)) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &UiProbe::_write);
    timer->start(50);
  }

 private:
  static QJsonObject _entry(const QString& kind, const QString& name, const QString& text,
                            const QRect& r) {
    return {{QStringLiteral("c"), kind},      {QStringLiteral("n"), name},
            {QStringLiteral("t"), text},      {QStringLiteral("x"), r.x()},
            {QStringLiteral("y"), r.y()},     {QStringLiteral("w"), r.width()},
            {QStringLiteral("h"), r.height()}};
  }

  // The part of `w` its ancestors leave in view, on the screen.
  static QRect _shown(QWidget* w) {
    QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    for (QWidget* p = w->isWindow() ? nullptr : w->parentWidget(); p;
         p = p->isWindow() ? nullptr : p->parentWidget()) {
      r &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
    }
    return r;
  }

  // Whether a tap at the middle of `r` reaches `w` (nothing lies over it there).
  static bool _onTop(QWidget* w, const QRect& r) {
    QWidget* hit = QApplication::widgetAt(r.center());
    return hit && (hit == w || w->isAncestorOf(hit));
  }

  static void _walk(QWidget* w, QJsonArray& out) {
    if (!w->isVisible()) return;
    const QRect global = _shown(w);
    if (global.isEmpty()) return;
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      text = b->text();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      text = l->text();
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      text = e->text();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
      text = p->toPlainText();
    }
    QJsonObject entry =
        _entry(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text, global);
    entry[QStringLiteral("e")] = w->isEnabled();
    entry[QStringLiteral("o")] = _onTop(w, global);
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
      entry[QStringLiteral("k")] = b->isChecked();
    }
    if (w->hasFocus()) entry[QStringLiteral("f")] = true;
    out.append(entry);
    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
      // The rows of a view are no widgets: each visible one with its text and place.
      QAbstractItemModel* model = view->model();
      const QRect shown = view->viewport()->rect();
      for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        const QRect r = view->visualRect(index);
        if (!r.isValid() || !shown.intersects(r)) continue;
        const QRect onScreen =
            QRect(view->viewport()->mapToGlobal(r.topLeft()), r.size()) & _shown(view->viewport());
        if (onScreen.isEmpty()) continue;
        // Rows painted by a delegate may name themselves for accessibility only.
        QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty()) text = index.data(Qt::AccessibleTextRole).toString();
        out.append(_entry(QStringLiteral("item"), view->objectName(), text, onScreen));
      }
    }
    if (auto* menu = qobject_cast<QMenu*>(w)) {
      // A menu's entries are actions, no widgets.
      for (QAction* action : menu->actions()) {
        const QRect r = menu->actionGeometry(action);
        if (action->isSeparator() || !action->isVisible() || r.isEmpty()) continue;
        out.append(_entry(QStringLiteral("action"), action->objectName(), action->text(),
                          QRect(menu->mapToGlobal(r.topLeft()), r.size())));
      }
    }
    for (QObject* child : w->children()) {
      if (child->isWidgetType()) _walk(static_cast<QWidget*>(child), out);
    }
  }

  void _write() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    QJsonArray widgets;
    for (QWidget* top : QApplication::topLevelWidgets()) _walk(top, widgets);
    const QByteArray bytes = QJsonDocument(widgets).toJson(QJsonDocument::Compact);
    if (bytes == _last) return;
    _last = bytes;
    QFile file(_path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(bytes);
    file.close();
    // Replaced whole: a reader never sees half a file.
    std::rename(QFile::encodeName(file.fileName()).constData(),
                QFile::encodeName(_path).constData());
  }

  QString _path;
  QByteArray _last;
};

}  // namespace

class UiProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ui_probe.json")

 public:
  QObject* create(const QString& key, const QString& parameters) override {
    if (key.compare(QLatin1String("corvantaprobe"), Qt::CaseInsensitive) != 0) return nullptr;
    return new UiProbe(parameters, nullptr);
  }
};

#include "ui_probe.moc"
