#include "platform/interaction.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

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

// "Text Files(*.txt)|*.txt|...||" -> "Text Files(*.txt) (*.txt);;..."
QStringList qtFilters(const QString& filter) {
  QStringList filters;
  const QStringList parts = filter.split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ').replace(QLatin1String("*.*"), QLatin1String("*"));
    filters << parts[i] + QLatin1String(" (") + patterns + u')';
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
  return chosen ? chosen->data().toInt() : 0;
}

bool Interaction::startProgram(const QString& program, const QStringList& args, QString* error) {
  return startProgramNumbered(program, args, nullptr, error);
}

bool Interaction::startProgramNumbered(const QString& program, const QStringList& args, int* errorNumber,
                                       QString* error) {
  const QByteArray path = QFile::encodeName(program);
  std::vector<QByteArray> words{path};
  for (const QString& a : args) words.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    if (errorNumber) *errorNumber = rc;
    if (error) *error = QString::fromLocal8Bit(std::strerror(rc));
    return false;
  }
  // Not waited for; reaped when it ends.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

QString Interaction::associatedProgram(const QString& path) {
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty()) return {};
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
  QProcess query;
  query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type.name()});
  if (!query.waitForFinished(kLookupMs) || query.exitCode() != 0) {
    query.kill();
    query.waitForFinished();
    return {};
  }
  const QString id = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed().section(u';', 0, 0);
  if (!id.endsWith(QLatin1String(".desktop")) || id.contains(u'/')) return {};
  QFile entry(QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id));
  if (entry.fileName().isEmpty() || !entry.open(QIODevice::ReadOnly)) return {};
  bool inEntry = false;
  for (const QByteArray& raw : entry.read(kMaxDesktopEntryBytes).split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(u'[')) inEntry = line == QLatin1String("[Desktop Entry]");
    if (!inEntry || !line.startsWith(QLatin1String("Exec="))) continue;
    const QString program = execProgram(line.mid(5));
    if (program.isEmpty()) return {};
    return QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
  }
  return {};
}

Interaction::DesktopOpen Interaction::openWithDesktop(const QString& path, bool checkAssociation) {
  const QFileInfo info(path);
  if (!info.exists()) return DesktopOpen::NotFound;
  if (!info.isReadable()) return DesktopOpen::NoPermission;
  if (checkAssociation && associatedProgram(path).isEmpty()) return DesktopOpen::NoAssociation;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) ? DesktopOpen::Opened : DesktopOpen::Failed;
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
