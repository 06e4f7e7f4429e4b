/*
 * Links the attachment list with the cabinet browser in both directions. A name is matched against
 * the cabinet file list first, and the result decides whether a command goes on or a save is
 * blocked. Outbound, HandOverToBrowser filters the open list and starts the browser, while
 * dropTexts builds the texts that send encodes as fixed records for the socket of a handle number.
 * Inbound, CabinetChannel listens on a socket named after its own handle, cuts the byte stream
 * back into records and emits the file names that pass the name rule. Both ends compare user ids
 * before a record passes.
 */
#include "attach/cabinet.h"

#include "attach/attach_item.h"
#include "attach/protected_ids.h"
#include "encbridge/KsEncCom.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace qv::attach {

namespace cabinet {

int match(const QStringList& cabinetFiles, const QString& name) {
  return KS_SearchVaultryFiles(&cabinetFiles, qv::u16(name));
}

int documentTest(const QString& path) { return KS_openFile(qv::u16(path)); }

Check check(const QStringList& cabinetFiles, const QString& name, Command command,
            const QString& expectedWorkCopy, const AskFn& ask) {
  Check c;
  switch (match(cabinetFiles, name)) {
    case kExactMatch:
      // The box has only an OK button, so its answer is ignored and the entry stops here.
      ask(protect::kMsgEditedInCabinet, name, qv::mb::Ok);
      c.goOn = false;
      break;
    case kConvertedMatch:
      // Only Open looks at the work copy. A copy that tests as kBrowserDocument2 is reused without
      // a question; any other result falls through to the prompt.
      if (command == Command::Open && documentTest(expectedWorkCopy) == kBrowserDocument2) {
        c.atOnce = true;
        break;
      }
      c.goOn = ask(protect::kMsgExistsInCabinet, name, qv::mb::OkCancel) == qv::answer::Ok;
      // OK on Open asks for a fresh work copy, OK on SaveToVaultry only goes on, and Cancel leaves
      // both flags false.
      c.clearWorkPath = c.goOn && command == Command::Open;
      break;
    default: break;
  }
  return c;
}

bool blocksSave(const QStringList& cabinetFiles, const QString& name, int32_t cabinetEdit) {
  // A converted match does not block. cabinetEdit becomes 1 in HandOverToBrowser, so an entry
  // never handed over for editing skips the search.
  return cabinetEdit == 1 && match(cabinetFiles, name) == kExactMatch;
}

QString expectedWorkCopy(const QString& workFolder, const QString& serverName) {
  // The name rule refuses "/" and "..", which keeps the joined path directly inside the work
  // folder.
  if (workFolder.isEmpty() || !acceptableAnswerName(serverName)) return {};
  return qv::paths::withSlash(workFolder) + serverName;
}

QStringList browserArguments(const QString& workFolder, int16_t mode, const QStringList& names) {
  // Trailing slashes go, but a lone "/" stays: "/w//" becomes "/w".
  QString folder = workFolder;
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  // Names are joined with ":", so none may contain one; expectedWorkCopy has already dropped such
  // names for HandOverToBrowser. Folder "/w/", mode 2 and names a.qvc and b.qvc give -P, /w, 1,
  // a.qvc:b.qvc.
  return {QStringLiteral("-P"), folder, mode == 0 ? QStringLiteral("0") : QStringLiteral("1"),
          names.join(u':')};
}

int HandOverToBrowser(const HandOver& h) {
  constexpr int16_t kEditMode = 2;
  QStringList names;
  for (AttachItem* e : h.openList) {
    if (e->protectedOpen != 1) continue;
    // Only a plain name in the work folder travels to the browser.
    const QString workCopy = expectedWorkCopy(h.workFolder, e->serverName);
    if (workCopy.isEmpty()) {
      if (h.log) h.log(QStringLiteral("HandOver skip[%1]").arg(e->serverName));
      continue;
    }
    if (!isBrowserDocument(documentTest(workCopy))) continue;
    // Asked last, so the user is not bothered about entries that the earlier tests drop.
    if (h.confirmOpen && !h.confirmOpen(*e)) continue;
    names << e->serverName;
    // Lets blocksSave stop a later save while the exact name is in the cabinet.
    if (h.mode == kEditMode) e->cabinetEdit = 1;
  }
  if (names.isEmpty()) return 0;

  char16_t install[qv::kPathChars] = {};
  if (KS_GetInstallPath(install) != 1) {
    if (h.showMessage) h.showMessage(protect::kMsgNoBrowserFolder);
    return 0;
  }
  const QString program =
      qv::paths::withSlash(qv::fromU16Slot(install, qv::kPathChars)) + QLatin1String(kBrowserProgram);
  const QStringList args = browserArguments(h.workFolder, h.mode, names);
  if (h.log) h.log(QStringLiteral("HandOver [%1] [%2]").arg(program, args.join(u' ')));
  QString error;
  if (!qv::interaction().startProgram(program, args, &error)) {
    if (h.showText) h.showText(error);
    if (h.showMessage) h.showMessage(protect::kMsgBrowserNotStarted);
    return 0;
  }
  return 1;
}

QStringList dropTexts(const DropData& drop, const QString& listHandle, const QString& workFolder,
                      const std::function<bool(const QString& displayName)>& isAttached, const AskFn& ask) {
  // The opening and closing texts are sent even when no name is left between them.
  QStringList texts{QStringLiteral("1:") + listHandle + u':' + qv::paths::withSlash(workFolder)};
  for (const QString& name : drop.names) {
    if (!exchangeableName(name)) continue;
    // The display name is only for the comparison and the question. "report_doc.qvc" is looked up
    // as "report.doc" but travels as "2:report_doc.qvc".
    const QString display = CabinetDisplayName(name);
    if (isAttached(display) && ask(protect::kMsgAlreadyAttached, display, qv::mb::YesNo) != qv::answer::Yes)
      continue;
    texts << QStringLiteral("2:") + name;
  }
  texts << QStringLiteral("3:END");
  return texts;
}

// ---------------------------------------------------------------- sockets

QString socketPath(const QString& handle) {
  const QString folder = qv::paths::userRuntimeFolder();
  // Never a bare name, which the socket classes would put in the shared temp folder.
  if (folder.isEmpty()) return {};
  return folder + QStringLiteral("qv-copydata-") + handle;
}

bool peerIsSameUser(int socketDescriptor) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  // The kernel supplies the peer's credentials, not the peer itself. A failed call or an
  // unexpected size counts as another user.
  if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
    return false;
  return cred.uid == ::getuid();
}

bool send(const QString& handle, const QStringList& texts, QString* error) {
  auto failed = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  constexpr int kWaitMs = 2000;
  if (!isHandleNumber(handle)) return failed(QStringLiteral("not a handle number"));
  // Encoded before connecting, so one oversized text means that nothing is sent. An empty list
  // also ends here.
  const QByteArray bytes = records(texts);
  if (bytes.isEmpty()) return failed(QStringLiteral("a text does not fit a record"));
  const QString path = socketPath(handle);
  if (path.isEmpty()) return failed(QStringLiteral("no private runtime folder for the socket"));
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kWaitMs)) return failed(socket.errorString());
  if (!peerIsSameUser(static_cast<int>(socket.socketDescriptor())))
    return failed(QStringLiteral("peer refused"));
  socket.write(bytes);
  // The time limit applies to each wait, not to the whole transfer, and the calling thread blocks
  // meanwhile.
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(kWaitMs)) return failed(socket.errorString());
  socket.disconnectFromServer();
  return true;
}

// ---------------------------------------------------------------- channel

namespace {

// Unique on the machine while the channel lives: the process id and a
// counter of this process.
QString nextHandle() {
  static std::atomic<uint32_t> counter{0};
  constexpr int kCounterBits = 20;
  // The process id sits above a 20-bit counter: process 1000 with counter 3 gives 1000 * 1048576 +
  // 3 = 1048576003. The counter part repeats after 1048576 channels in one process.
  const uint64_t n = (static_cast<uint64_t>(::getpid()) << kCounterBits) |
                     (counter.fetch_add(1) & ((1u << kCounterBits) - 1));
  return QString::number(n);
}

}  // namespace

CabinetChannel::CabinetChannel(QObject* parent) : QObject(parent), handle_(nextHandle()) {
  server_ = new QLocalServer(this);
  // Has to precede listen, which creates the socket with these access rights.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = socketPath(handle_);
  if (path.isEmpty()) {
    // No private folder for the socket: never one where others may plant files.
    error_ = QStringLiteral("no private runtime folder for the socket");
  } else {
    // A leftover socket file would make listen fail with an address in use. The handle contains
    // our process id, so no other live process uses this path.
    QLocalServer::removeServer(path);  // a socket left by an ended process of ours
    if (!server_->listen(path)) error_ = server_->errorString() + QStringLiteral(" [") + path + u']';
  }
  connect(server_, &QLocalServer::newConnection, this, &CabinetChannel::accept);
}

CabinetChannel::~CabinetChannel() { server_->close(); }

bool CabinetChannel::listening() const { return server_->isListening(); }

void CabinetChannel::accept() {
  // One newConnection signal may stand for several waiting connections, so the queue is emptied.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
      emit refused(QStringLiteral("peer of another user"));
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came in before readyRead was connected might not signal again, so they are read
    // now.
    read(socket);
  }
}

void CabinetChannel::read(QLocalSocket* socket) {
  // A stream does not keep record borders. With 1000 bytes waiting, one record of 776 is taken and
  // 224 stay buffered until more arrive.
  while (socket->bytesAvailable() >= kRecordBytes) {
    const QString text = recordText(socket->read(kRecordBytes));
    // Goes out for every record, before the record is judged as a file answer.
    emit textReceived(text);
    const std::optional<QString> name = fileReadyName(text);
    if (!name) continue;
    if (acceptableAnswerName(*name))
      emit fileArrived(*name);
    else
      emit refused(QStringLiteral("file name [%1]").arg(*name));
  }
}

}  // namespace cabinet

}  // namespace qv::attach
