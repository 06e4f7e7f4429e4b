// A stand-in cabinet browser for the tests (never shipped).
//
//   merxmcb.exe -P <folder> <flag> <names>
//     With flag "1" it copies each of the ":"-separated names from <folder>
//     into the cabinet folder $QV_TEST_VAULTRY_FOLDER (the documents are now
//     being edited there); then it appends its arguments, one per line, and
//     "--end--" to the file in $QV_TEST_BROWSER_LOG.
//   merxmcb.exe --serve <handle>
//     Listens as window <handle>, prints "ready", logs every text it receives,
//     and after "3:END" copies each file asked for with "2:" from the cabinet
//     folder into the folder of the "1:" text and answers "0:<name>" to the
//     window named there; then ends.

#include "platform/paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int kRecordBytes = 776;

QString cabinetFolder() { return qEnvironmentVariable("QV_TEST_VAULTRY_FOLDER") + u'/'; }

void logLines(const QStringList& lines) {
  QFile log(qEnvironmentVariable("QV_TEST_BROWSER_LOG"));
  if (!log.open(QIODevice::Append)) return;
  for (const QString& l : lines) log.write(l.toUtf8() + '\n');
}

QString socketPath(const QString& handle) {
  return qv::paths::userRuntimeFolder() + QStringLiteral("qv-copydata-") + handle;
}

QByteArray record(const QString& text) {
  QByteArray out(kRecordBytes, '\0');
  for (qsizetype i = 0; i < text.size() && 2 * i + 1 < kRecordBytes; ++i) {
    out[2 * i] = static_cast<char>(text.at(i).unicode() & 0xFF);
    out[2 * i + 1] = static_cast<char>(text.at(i).unicode() >> 8);
  }
  return out;
}

QString text(const QByteArray& rec) {
  QString t;
  for (int i = 0; i + 1 < rec.size(); i += 2) {
    const char16_t u =
        static_cast<char16_t>(static_cast<uint8_t>(rec[i]) | static_cast<uint8_t>(rec[i + 1]) << 8);
    if (u == 0) break;
    t.append(QChar(u));
  }
  return t;
}

int handOver(const QStringList& args) {
  if (args.size() != 5 || args[1] != QLatin1String("-P")) return 2;
  if (args[3] == QLatin1String("1"))
    for (const QString& name : args[4].split(u':'))
      QFile::copy(args[2] + u'/' + name, cabinetFolder() + name);
  logLines(args.mid(1) << QStringLiteral("--end--"));  // last: the test waits for it
  return 0;
}

int serve(QCoreApplication& app, const QString& handle) {
  QLocalServer server;
  server.setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(socketPath(handle));
  if (!server.listen(socketPath(handle))) return 3;
  std::printf("ready\n");
  std::fflush(stdout);

  QString listHandle, workFolder;
  QStringList wanted;
  QObject::connect(&server, &QLocalServer::newConnection, [&] {
    QLocalSocket* s = server.nextPendingConnection();
    auto read = [&, s] {
      while (s->bytesAvailable() >= kRecordBytes) {
        const QString t = text(s->read(kRecordBytes));
        logLines({t});
        if (t.startsWith(QLatin1String("1:"))) {
          const QString rest = t.mid(2);
          listHandle = rest.section(u':', 0, 0);
          workFolder = rest.section(u':', 1);
        } else if (t.startsWith(QLatin1String("2:"))) {
          wanted << t.mid(2);
        } else if (t == QLatin1String("3:END")) {
          QLocalSocket answer;
          answer.connectToServer(socketPath(listHandle));
          if (answer.waitForConnected(2000)) {
            for (const QString& name : wanted) {
              QFile::remove(workFolder + name);
              if (QFile::copy(cabinetFolder() + name, workFolder + name))
                answer.write(record(QStringLiteral("0:") + name));
            }
            while (answer.bytesToWrite() > 0 && answer.waitForBytesWritten(2000)) {
            }
            answer.disconnectFromServer();
          }
          app.quit();
        }
      }
    };
    QObject::connect(s, &QLocalSocket::readyRead, read);
    read();
  });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == QLatin1String("--serve")) return serve(app, args[2]);
  return handOver(args);
}
