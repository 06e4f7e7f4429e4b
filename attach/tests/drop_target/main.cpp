// A drop target of the drag-out test, run as a program of its own on the
// test's X display: a window at the given place that takes drops of
// text/uri-list and reads each dropped file. It reports on stdout:
//   ready <x> <y> <width> <height>   the window is shown (global geometry)
//   over                            a second move over it was accepted
//   file <name> <size> <sha1>       one dropped file, as read at the drop
//   done <count>                    the drop is read; the program ends
// Usage: qv_drop_target <x> <y>

#include <QApplication>
#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
  std::fputs(qPrintable(line + u'\n'), stdout);
  std::fflush(stdout);
}

class Target : public QWidget {
 public:
  Target() {
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("drop target"));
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
    for (const QUrl& url : urls) {
      QFile f(url.toLocalFile());
      const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
      say(QStringLiteral("file %1 %2 %3")
              .arg(QFileInfo(f.fileName()).fileName())
              .arg(bytes.size())
              .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex())));
    }
    say(QStringLiteral("done %1").arg(urls.size()));
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }

 private:
  bool shown_ = false;
  int moves_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  Target target;
  target.setGeometry(QString::fromLatin1(argv[1]).toInt(), QString::fromLatin1(argv[2]).toInt(), 300, 200);
  target.show();
  return app.exec();
}
