// The other program of the real drag and drop tests, run on the test's X
// display: a window at the given place that either takes drops of
// text/uri-list and reads each dropped file, or (with a file) starts a drag
// of that file when the pointer presses on it. It reports on stdout:
//   ready <x> <y> <width> <height>   the window is shown (global geometry)
//   over                            a second move over it was accepted
//   file <name> <size> <sha1>       one dropped file, as read at the drop
//   done <count>                    the drop is read; the program ends
//   dragging                        the drag of the file has started
//   dragged <action>                the drag ended (Qt::DropAction); the program stays
//                                   to answer the target's request for the data
// Usage: qv_drop_target <x> <y> [file]
//
// As the desktop's program for a file type (qv_drop_target open <file>) it
// reads the file, writes "opened <name> <size> <sha1>" to the file named by
// QV_OPEN_REPORT, shows its window once and ends.

#include <QApplication>
#include <QCryptographicHash>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
  std::fputs(qPrintable(line + u'\n'), stdout);
  std::fflush(stdout);
}

// "<word> <name> <size> <sha1>" of a file.
QString fileReport(const QString& path, const char* word) {
  QFile f(path);
  const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  return QStringLiteral("%1 %2 %3 %4")
      .arg(QString::fromLatin1(word), QFileInfo(path).fileName())
      .arg(bytes.size())
      .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
}

class Target : public QWidget {
 public:
  explicit Target(QString file) : file_(std::move(file)) {
    setAcceptDrops(file_.isEmpty());
    setWindowTitle(QStringLiteral("drop peer"));
  }

 protected:
  // Ready once the server has shown the window.
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::white);
    if (shown_) return;
    shown_ = true;
    const QRect g = geometry();
    say(QStringLiteral("ready %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (file_.isEmpty() || e->button() != Qt::LeftButton) return;
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file_)});
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    say(QStringLiteral("dragging"));
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::LinkAction);
    // On X11 the target asks for the data after the drag has ended: stay
    // (the test ends the program).
    say(QStringLiteral("dragged %1").arg(int(action)));
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (!e->mimeData()->hasUrls()) return;
    e->acceptProposedAction();
    // The source moves on only after our answer to the first move.
    if (++moves_ == 2) say(QStringLiteral("over"));
  }
  void dropEvent(QDropEvent* e) override {
    const QList<QUrl> urls = e->mimeData()->urls();
    e->acceptProposedAction();
    for (const QUrl& url : urls) say(fileReport(url.toLocalFile(), "file"));
    say(QStringLiteral("done %1").arg(urls.size()));
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }

 private:
  QString file_;
  bool shown_ = false;
  int moves_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 3 && QByteArray(argv[1]) == "open") {
    QWidget shown;
    shown.setWindowTitle(QStringLiteral("opened"));
    shown.show();
    QFile report(qEnvironmentVariable("QV_OPEN_REPORT"));
    if (!report.open(QIODevice::WriteOnly | QIODevice::Append)) return 3;
    report.write((fileReport(QString::fromLocal8Bit(argv[2]), "opened") + u'\n').toUtf8());
    return 0;
  }
  if (argc < 3) return 2;
  Target target(argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
  target.setGeometry(QString::fromLatin1(argv[1]).toInt(), QString::fromLatin1(argv[2]).toInt(), 300, 200);
  target.show();
  return app.exec();
}
