#pragma once
// The cabinet of the second protection product: cabinet file names, the
// cabinet check of a command, the hand-over to the cabinet browser, the drop
// exchange with it, and the list window's copy-data channel (local sockets
// named after a handle number, docs/attach-protection.md).

#include "attach/cabinet_records.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace qv::attach {

class AttachItem;

namespace cabinet {

// KS_SearchVaultryFiles
inline constexpr int kNoMatch = 0;
inline constexpr int kExactMatch = 1;
inline constexpr int kConvertedMatch = 2;
// KS_openFile
inline constexpr int kBrowserDocument = 1;   // "QVX" or unreadable
inline constexpr int kBrowserDocument2 = 2;  // "MERXGDOC"
inline constexpr int kOtherFile = 3;
inline bool isBrowserDocument(int test) { return test == kBrowserDocument || test == kBrowserDocument2; }

// The program file of the cabinet browser in its install folder.
inline constexpr const char* kBrowserProgram = "merxmcb.exe";
// The drop format's registered name: kCabinetFormatName (list_drop.h).

// Shows catalog message `id` formatted with `name` in the given box style
// through the list window and returns the answer (the quiet flag answers OK).
using AskFn = std::function<int(int id, const QString& name, unsigned style)>;

// KS_SearchVaultryFiles over the cabinet file list.
int match(const QStringList& cabinetFiles, const QString& name);
// KS_openFile of a path.
int documentTest(const QString& path);

enum class Command { Open, SaveToVaultry };  // Open also for a double-click

struct Check {
  bool goOn = true;            // the command processes the entry
  bool atOnce = false;         // it goes on with its existing work copy
  bool clearWorkPath = false;  // a fresh work copy is to be made
};
// The cabinet check of one entry (protection mode 2; the list read once per
// command). expectedWorkCopy: the work folder + the entry's serverName.
Check check(const QStringList& cabinetFiles, const QString& name, Command command,
            const QString& expectedWorkCopy, const AskFn& ask);

// MakeInfoFile's rule: an entry handed to the browser for editing whose exact
// name is in the cabinet blocks the save (last file error 32, result -3).
bool blocksSave(const QStringList& cabinetFiles, const QString& name, int32_t cabinetEdit);

// An entry's expected work copy: the work folder + its serverName, when that
// is a plain file name there (acceptableAnswerName); else "" (no document).
QString expectedWorkCopy(const QString& workFolder, const QString& serverName);

struct HandOver {
  std::vector<AttachItem*> openList;
  int16_t mode = 0;
  QString workFolder;  // with or without the trailing "/"
  // ConfirmOpen of an entry.
  std::function<bool(AttachItem&)> confirmOpen;
  // The list services: a catalog message (OK box), a text (OK box).
  std::function<void(int id)> showMessage;
  std::function<void(const QString& text)> showText;
  std::function<void(const QString& line)> log;
};
// Starts the cabinet browser for the entries of the open list it handles;
// 1 when started, 0 otherwise (nothing to hand over, no install folder: 523,
// not started: the system's text and 524).
int HandOverToBrowser(const HandOver& h);
// The browser's argument vector after the program: "-P", folder, flag, names.
QStringList browserArguments(const QString& workFolder, int16_t mode, const QStringList& names);

// The texts the control sends for a drop: "1:" + list handle + ":" + work
// folder, "2:" + name for each name that is new or confirmed (513, Yes),
// "3:END". isAttached: a not-deleted entry has this name (case-insensitive).
QStringList dropTexts(const DropData& drop, const QString& listHandle, const QString& workFolder,
                      const std::function<bool(const QString& displayName)>& isAttached, const AskFn& ask);

// The socket path of a handle number: in the user's private runtime folder
// (paths::userRuntimeFolder); "" when there is none.
QString socketPath(const QString& handle);
// Whether the peer of a connected local socket runs as this user.
bool peerIsSameUser(int socketDescriptor);
// Sends records to the socket of `handle` (the peer must be this user's).
bool send(const QString& handle, const QStringList& texts, QString* error = nullptr);

// The list window's copy-data channel: a handle number unique on the machine
// while the channel lives and a socket named after it, listening for the
// channel's whole life, that accepts only this user's processes.
class CabinetChannel : public QObject {
  Q_OBJECT
 public:
  explicit CabinetChannel(QObject* parent = nullptr);
  ~CabinetChannel() override;
  QString handle() const { return handle_; }
  bool listening() const;
  // Why the socket does not listen.
  QString error() const { return error_; }

 signals:
  // "0:" + name arrived and the name is acceptable.
  void fileArrived(const QString& name);
  // A record (any code) arrived from an accepted peer.
  void textReceived(const QString& text);
  // A connection or a record was refused (peer, name, size).
  void refused(const QString& why);

 private:
  void accept();
  void read(QLocalSocket* socket);

  QString handle_;
  QString error_;
  QLocalServer* server_ = nullptr;
};

}  // namespace cabinet

}  // namespace qv::attach
