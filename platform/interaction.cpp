#include "platform/interaction.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDrag>
#include <QFileDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <vector>

namespace qv {
namespace {

class QtInteraction final : public Interaction {
 public:
  int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (style & mb::IconMask) {
      case mb::IconStop: box.setIcon(QMessageBox::Critical); break;
      case mb::IconQuestion: box.setIcon(QMessageBox::Question); break;
      case mb::IconExclamation: box.setIcon(QMessageBox::Warning); break;
      case mb::IconInformation: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    struct Button {
      QMessageBox::StandardButton qt;
      int answer;
    };
    std::vector<Button> buttons;
    switch (style & mb::TypeMask) {
      case mb::OkCancel:
        buttons = {{QMessageBox::Ok, answer::Ok}, {QMessageBox::Cancel, answer::Cancel}};
        break;
      case mb::AbortRetryIgnore:
        buttons = {{QMessageBox::Abort, answer::Abort},
                   {QMessageBox::Retry, answer::Retry},
                   {QMessageBox::Ignore, answer::Ignore}};
        break;
      case mb::YesNoCancel:
        buttons = {{QMessageBox::Yes, answer::Yes},
                   {QMessageBox::No, answer::No},
                   {QMessageBox::Cancel, answer::Cancel}};
        break;
      case mb::YesNo: buttons = {{QMessageBox::Yes, answer::Yes}, {QMessageBox::No, answer::No}}; break;
      case mb::RetryCancel:
        buttons = {{QMessageBox::Retry, answer::Retry}, {QMessageBox::Cancel, answer::Cancel}};
        break;
      default: buttons = {{QMessageBox::Ok, answer::Ok}}; break;
    }
    QMessageBox::StandardButtons all;
    for (const auto& b : buttons) all |= b.qt;
    box.setStandardButtons(all);
    std::size_t def = 0;
    if ((style & mb::DefMask) == mb::DefButton2) def = 1;
    if ((style & mb::DefMask) == mb::DefButton3) def = 2;
    if (def < buttons.size()) box.setDefaultButton(buttons[def].qt);
    const int clicked = box.exec();
    for (const auto& b : buttons)
      if (b.qt == clicked) return b.answer;
    return defaultCloseAnswer(style);
  }
};

QtInteraction& qtInteraction() {
  static QtInteraction instance;
  return instance;
}

std::atomic<Interaction*> current{nullptr};

}  // namespace

Interaction::OpenFileAnswer Interaction::openFiles(QWidget* owner, const OpenFileRequest& request) {
  // "Text Files(*.txt)|*.txt|...||" -> "Text Files(*.txt) (*.txt);;..."
  QStringList filters;
  const QStringList parts = request.filter.split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ').replace(QLatin1String("*.*"), QLatin1String("*"));
    filters << parts[i] + QLatin1String(" (") + patterns + u')';
  }
  QFileDialog dialog(owner, request.title, request.folder);
  dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  OpenFileAnswer result;
  if (dialog.exec() == QDialog::Accepted) result.paths = dialog.selectedFiles();
  return result;
}

int Interaction::showMenu(QWidget*, QMenu* menu, const QPoint& globalPos) {
  if (!menu) return 0;
  const QAction* chosen = menu->exec(globalPos);
  return chosen ? chosen->data().toInt() : 0;
}

bool Interaction::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

std::optional<Interaction::FontChoice> Interaction::fontDialog(QWidget* owner, const FontChoice& initial) {
  // The toolkit's font dialog has no colour; it is embedded with a colour
  // list of the sixteen basic colours beside it.
  QDialog dialog(owner);
  dialog.setWindowTitle(QFontDialog::tr("Select Font"));
  auto* fonts = new QFontDialog(initial.font, &dialog);
  fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog | QFontDialog::ScalableFonts |
                    QFontDialog::NonScalableFonts);
  fonts->setWindowFlags(Qt::Widget);
  static const QRgb kColors[] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                 0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  auto* colors = new QComboBox(&dialog);
  for (QRgb rgb : kColors) {
    QPixmap swatch(24, 12);
    swatch.fill(QColor(rgb));
    colors->addItem(QIcon(swatch), QColor(rgb).name(), QColor(rgb));
  }
  const int at = colors->findData(initial.color.isValid() ? QColor(initial.color.rgb()) : QColor(Qt::black));
  if (at < 0) {
    QPixmap swatch(24, 12);
    swatch.fill(initial.color);
    colors->addItem(QIcon(swatch), initial.color.name(), initial.color);
  }
  colors->setCurrentIndex(at < 0 ? colors->count() - 1 : at);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* colorRow = new QHBoxLayout;
  colorRow->addWidget(new QLabel(QFontDialog::tr("Color"), &dialog));
  colorRow->addWidget(colors, 1);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(fonts);
  layout->addLayout(colorRow);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FontChoice{fonts->currentFont(), colors->currentData().value<QColor>()};
}

bool Interaction::startProgram(const QString& program, const QStringList& args, QString* error) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(args);
  process.setStandardInputFile(QProcess::nullDevice());
  if (process.startDetached()) return true;
  if (error) *error = process.errorString();
  return false;
}

namespace {

// Marks the drag's data dropped at the button release. Installed from inside
// the drag loop, so it sees the release before the loop's own filter takes it.
class DropWatcher final : public QObject {
 public:
  explicit DropWatcher(DragData* data) : data_(data) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && data_) data_->markDropped();
    return false;
  }

 private:
  QPointer<DragData> data_;
};

}  // namespace

Qt::DropAction Interaction::runDrag(QWidget* source, DragData* data, Qt::DropActions allowed) {
  auto* drag = new QDrag(source);
  drag->setMimeData(data);
  DropWatcher watcher(data);
  QTimer::singleShot(0, &watcher, [&watcher] { qApp->installEventFilter(&watcher); });
  const Qt::DropAction action = drag->exec(allowed);
  qApp->removeEventFilter(&watcher);
  return action;
}

Interaction& interaction() {
  Interaction* i = current.load();
  return i ? *i : qtInteraction();
}

Interaction* setInteraction(Interaction* replacement) { return current.exchange(replacement); }

int defaultCloseAnswer(unsigned style) {
  switch (style & mb::TypeMask) {
    case mb::OkCancel:
    case mb::YesNoCancel:
    case mb::RetryCancel: return answer::Cancel;
    case mb::AbortRetryIgnore: return answer::Ignore;
    case mb::YesNo: return answer::No;
    default: return answer::Ok;
  }
}

void runOnGuiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) {
  int result = answer::Cancel;
  runOnGuiThread([&] {
    // The owner may have been destroyed while a worker was busy: such a box
    // gets no owner rather than a dangling one.
    QWidget* live = owner && QApplication::allWidgets().contains(owner) ? owner : nullptr;
    result = interaction().messageBox(live, text, caption, style);
  });
  return result;
}

}  // namespace qv
