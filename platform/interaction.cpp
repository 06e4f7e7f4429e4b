/*
 * Puts questions to the user and hands files, links and programs to the desktop through one
 * replaceable Interaction object. The base class methods carry the Qt dialogs, the process start
 * and the drag loop; QtInteraction adds the message box. interaction() yields the installed object
 * or, when `current` is null, the built-in one. The free messageBox() may come from a worker:
 * runOnGuiThread() carries it to the GUI thread and blocks until it is answered. The dialog
 * methods make no such hop, so they must be called on the GUI thread.
 */
#include "platform/interaction.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

// Passed to posix_spawn, so a started program inherits this process's environment.
extern char** environ;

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
    // Builds the box and maps the click back to an answer. The order counts, since the default
    // button is an index into it: for YesNoCancel, DefButton2 is index 1, No.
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
    // A default past the end is ignored: DefButton3 on an OkCancel box gives index 2 of two
    // buttons, and Qt then picks the default itself.
    if (def < buttons.size()) box.setDefaultButton(buttons[def].qt);
    const int clicked = box.exec();
    for (const auto& b : buttons)
      if (b.qt == clicked) return b.answer;
    // Reached when exec() ends with a value that is none of the listed buttons.
    return defaultCloseAnswer(style);
  }
};

QtInteraction& qtInteraction() {
  static QtInteraction instance;
  return instance;
}

// Atomic because worker threads may read it while another interaction is installed. The object is
// not owned: it must stay alive until it is replaced and no call into it is still running.
std::atomic<Interaction*> current{nullptr};

// "Text Files(*.txt)|*.txt|...||" -> "Text Files(*.txt) (*.txt);;..."
QStringList qtFilters(const QString& filter) {
  QStringList filters;
  const QStringList parts = filter.split(u'|');
  // Takes description and pattern in pairs. "A|*.a||" splits into "A", "*.a", "" and "", so the
  // empty description at index 2 ends the list; a last description without a pattern is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString patterns = parts[i + 1];
    // Qt separates patterns by blanks, so "*.jpg;*.png" becomes "*.jpg *.png". In Qt "*.*" matches
    // only names with a dot, hence the plain "*".
    patterns.replace(u';', u' ').replace(QLatin1String("*.*"), QLatin1String("*"));
    // "All Files(*.*)": the dialog shows the patterns itself.
    QString name = parts[i];
    if (name.endsWith(u')') && name.lastIndexOf(u'(') > 0) name = name.left(name.lastIndexOf(u'(')).trimmed();
    filters << name + QLatin1String(" (") + patterns + u')';
  }
  return filters;
}

// How long the desktop's type lookup may take.
constexpr int kLookupMs = 3000;
// Longest desktop entry read.
constexpr qint64 kMaxDesktopEntryBytes = 1 << 20;

// The program of an Exec line: its first word, unquoted.
QString execProgram(const QString& exec) {
  const QString line = exec.trimmed();
  if (line.startsWith(u'"')) {
    // For "/a b/c" in quotes followed by %f, the closing quote is at index 7 and the 6 characters
    // between the quotes are the program. Without a closing quote the result is empty, which
    // associatedProgram() reports as no program.
    const qsizetype end = line.indexOf(u'"', 1);
    return end < 0 ? QString() : line.mid(1, end - 1);
  }
  return line.section(u' ', 0, 0);
}

}  // namespace

Interaction::OpenFileAnswer Interaction::openFiles(QWidget* owner, const OpenFileRequest& request) {
  const QStringList filters = qtFilters(request.filter);
  QFileDialog dialog(owner, request.title, request.folder);
  dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  // Cancelling leaves paths empty and error 0; this implementation sets no failure code.
  OpenFileAnswer result;
  if (dialog.exec() == QDialog::Accepted) result.paths = dialog.selectedFiles();
  return result;
}

Interaction::SaveFileAnswer Interaction::saveFile(QWidget* owner, const SaveFileRequest& request) {
  const QStringList filters = qtFilters(request.filter);
  QFileDialog dialog(owner, request.title, request.folder);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  dialog.selectFile(request.fileName);
  SaveFileAnswer result;
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    result.path = dialog.selectedFiles().constFirst();
  return result;
}

int Interaction::popupMenu(QWidget*, QMenu* menu, const QPoint& globalPos) {
  QAction* chosen = menu->exec(globalPos);
  // An action without a command id in data() also yields 0, which the caller cannot tell from a
  // closed menu.
  return chosen ? chosen->data().toInt() : 0;
}

bool Interaction::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

std::optional<Interaction::FontChoice> Interaction::fontDialog(QWidget* owner, const FontChoice& initial) {
  // The toolkit's font dialog has no colour; it is embedded with a colour
  // list of the sixteen basic colours beside it.
  QDialog dialog(owner);
  dialog.setWindowTitle(QFontDialog::tr("Select Font"));
  auto* fonts = new QFontDialog(initial.font, &dialog);
  // The outer dialog has its own OK and Cancel, and a native font dialog could not be embedded as
  // a child widget.
  fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog | QFontDialog::ScalableFonts |
                    QFontDialog::NonScalableFonts);
  // Clears the dialog window flag, so the chooser is laid out inside the outer dialog instead of
  // opening as its own window.
  fonts->setWindowFlags(Qt::Widget);
  // Escape or Enter inside the embedded chooser ends the whole dialog.
  QObject::connect(fonts, &QDialog::rejected, &dialog, &QDialog::reject);
  QObject::connect(fonts, &QDialog::accepted, &dialog, &QDialog::accept);
  // Must keep the order of FontChoice::colorNames, because names are taken by index: entry 9,
  // 0xFF0000, gets colorNames[9], red.
  static const QRgb kColors[] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                 0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  auto* colors = new QComboBox(&dialog);
  for (int i = 0; const QRgb rgb : kColors) {
    QPixmap swatch(24, 12);
    swatch.fill(QColor(rgb));
    const QString name = i < initial.colorNames.size() ? initial.colorNames[i] : QColor(rgb).name();
    colors->addItem(QIcon(swatch), name, QColor(rgb));
    ++i;
  }
  // The colour is rebuilt from its RGB value because QColor equality also compares alpha and
  // colour model; otherwise a listed colour could be missed. An invalid colour selects black.
  const int at = colors->findData(initial.color.isValid() ? QColor(initial.color.rgb()) : QColor(Qt::black));
  // A colour outside the sixteen gets its own entry at the end, index 16, so that accepting the
  // dialog untouched gives the caller's colour back.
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
  colorRow->addWidget(
      new QLabel(initial.colorLabel.isEmpty() ? QStringLiteral("Color") : initial.colorLabel, &dialog));
  colorRow->addWidget(colors, 1);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(fonts);
  layout->addLayout(colorRow);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FontChoice{fonts->currentFont(), colors->currentData().value<QColor>(), {}, {}};
}

bool Interaction::startProgram(const QString& program, const QStringList& args, QString* error) {
  // Goes through the virtual method, so an override of startProgramNumbered() covers this call
  // too.
  return startProgramNumbered(program, args, nullptr, error);
}

bool Interaction::startProgramNumbered(const QString& program, const QStringList& args, int* errorNumber,
                                       QString* error) {
  const QByteArray path = QFile::encodeName(program);
  // Owns the bytes argv points into, so it must stay unchanged until posix_spawn returns. The
  // first word is the program itself, as argv[0].
  std::vector<QByteArray> words{path};
  for (const QString& a : args) words.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Unlike posix_spawnp this does not search PATH, so program must be a path. The error number is
  // the return value; errno is not used.
  const int rc = ::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    if (errorNumber) *errorNumber = rc;
    if (error) *error = QString::fromLocal8Bit(std::strerror(rc));
    return false;
  }
  // Not waited for; reaped when it ends.
  std::thread([pid] {
    // Without this wait the ended child would remain a zombie while this process lives. The thread
    // outlasts the call, so it captures pid by value.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

// Qt names the file's MIME type, xdg-mime names the desktop entry for it, and the entry's Exec
// line gives the program. A failure at any step gives an empty string. The calling thread blocks
// during the lookup.
QString Interaction::associatedProgram(const QString& path) {
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty()) return {};
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
  QProcess query;
  query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type.name()});
  // waitForFinished() is false on a timeout and also when the start failed. Killing and waiting
  // again ends a hanging query before the QProcess is destroyed.
  if (!query.waitForFinished(kLookupMs) || query.exitCode() != 0) {
    query.kill();
    query.waitForFinished();
    return {};
  }
  const QString id = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed().section(u';', 0, 0);
  // The id is looked up by name below the applications folders; a slash in it could lead
  // elsewhere, so such an id counts as no association.
  if (!id.endsWith(QLatin1String(".desktop")) || id.contains(u'/')) return {};
  QFile entry(QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id));
  if (entry.fileName().isEmpty() || !entry.open(QIODevice::ReadOnly)) return {};
  bool inEntry = false;
  for (const QByteArray& raw : entry.read(kMaxDesktopEntryBytes).split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    // Other groups, such as desktop actions, may have Exec lines of their own; only the main
    // group's counts.
    if (line.startsWith(u'[')) inEntry = line == QLatin1String("[Desktop Entry]");
    if (!inEntry || !line.startsWith(QLatin1String("Exec="))) continue;
    const QString program = execProgram(line.mid(5));
    if (program.isEmpty()) return {};
    // The first Exec line decides: "Exec=viewer %u" gives "viewer", which is searched in PATH. An
    // absolute path is returned as written, without a check that it exists.
    return QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
  }
  return {};
}

Interaction::DesktopOpen Interaction::openWithDesktop(const QString& path, bool checkAssociation) {
  const QFileInfo info(path);
  if (!info.exists()) return DesktopOpen::NotFound;
  if (!info.isReadable()) return DesktopOpen::NoPermission;
  // Comes after the cheap checks because it may wait for an external program.
  if (checkAssociation && associatedProgram(path).isEmpty()) return DesktopOpen::NoAssociation;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) ? DesktopOpen::Opened : DesktopOpen::Failed;
}

namespace {

// Marks the drag's data dropped at the button release. Installed from inside
// the drag loop, so it sees the release before the loop's own filter takes it.
class DropWatcher final : public QObject {
 public:
  explicit DropWatcher(DragData* data) : data_(data) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && data_) data_->markDropped();
    // The release must still reach the drag loop, which ends on it.
    return false;
  }

 private:
  // Becomes null if the drag deletes its data before the watcher is gone.
  QPointer<DragData> data_;
};

}  // namespace

Qt::DropAction Interaction::runDrag(QWidget* source, DragData* data, Qt::DropActions allowed) {
  auto* drag = new QDrag(source);
  drag->setMimeData(data);
  DropWatcher watcher(data);
  // Qt runs the filter installed last first, so installing it here would put it behind the one
  // exec() adds. The zero timer fires only inside exec()'s loop. With the watcher as context, a
  // timer that never fired dies with it.
  QTimer::singleShot(0, &watcher, [&watcher] { qApp->installEventFilter(&watcher); });
  const Qt::DropAction action = drag->exec(allowed);
  qApp->removeEventFilter(&watcher);
  return action;
}

Interaction& interaction() {
  // Loaded once, so a swap between the test and the use cannot turn the result into a null
  // reference.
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
    // Matches the single Ok button that QtInteraction shows for a type it does not know.
    default: return answer::Ok;
  }
}

void runOnGuiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  // A blocking queued call to the own thread would deadlock, and without an application there is
  // no event loop to run it.
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  // The caller must not hold a lock the GUI thread may need, or both wait forever.
  QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) {
  int result = answer::Cancel;
  // Capturing by reference works because this call returns only after the lambda has run. The
  // owner is looked up by pointer value on the GUI thread, where widgets live, and is not
  // dereferenced before that.
  runOnGuiThread([&] {
    // The owner may have been destroyed while a worker was busy: such a box
    // gets no owner rather than a dangling one.
    QWidget* live = owner && QApplication::allWidgets().contains(owner) ? owner : nullptr;
    result = interaction().messageBox(live, text, caption, style);
  });
  return result;
}

}  // namespace qv
