#pragma once
// The interaction seam: every question the system puts to the user goes
// through one Interaction object. The default shows real Qt widgets owned by
// the given window; tests install a scripted one that records each question
// and answers it from a script.

#include "platform/box_styles.h"

#include <QColor>
#include <QFont>
#include <QMimeData>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace qv {

// Data offered by a drag that learns when the drop has happened, so work
// meant for the drop is not done for a target that reads the data while the
// pointer still moves.
class DragData : public QMimeData {
 public:
  void markDropped() { dropped_ = true; }
  bool dropped() const { return dropped_; }

 private:
  bool dropped_ = false;
};

class Interaction {
 public:
  virtual ~Interaction() = default;

  // A modal message box; returns one of the answer values.
  virtual int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) = 0;

  // A modal open-file dialog. filter is in the Windows form
  // "Description|pattern;pattern|...||" ("*.*" matches every file).
  // Returns the chosen paths in the dialog's order; none when cancelled.
  // error: 0, or a dialog failure code (0x3001 to 0x3003 as on Windows).
  struct OpenFileRequest {
    QString title;
    QString folder;  // initial folder
    QString filter;
    bool multiSelect = false;
  };
  struct OpenFileAnswer {
    QStringList paths;
    int error = 0;
  };
  virtual OpenFileAnswer openFiles(QWidget* owner, const OpenFileRequest& request);

  // A modal save-file dialog. It asks before an existing file is replaced
  // when confirmOverwrite is set. Returns the chosen path, "" when cancelled.
  struct SaveFileRequest {
    QString title;
    QString folder;    // initial folder
    QString fileName;  // proposed name
    QString filter;    // as for OpenFileRequest
    bool confirmOverwrite = true;
  };
  struct SaveFileAnswer {
    QString path;
    int error = 0;  // as for OpenFileAnswer
  };
  virtual SaveFileAnswer saveFile(QWidget* owner, const SaveFileRequest& request);

  // Show a popup menu at a global position and wait for the user. Each
  // command is an action whose data() is its command id. Returns the chosen
  // command id, 0 when the menu was closed without a choice.
  virtual int popupMenu(QWidget* owner, QMenu* menu, const QPoint& globalPos);

  // Open a URL with the desktop's application for it (a browser, the mail
  // program, the viewer of a file). The caller decides which URLs may go.
  // False when nothing could be started.
  virtual bool openUrl(const QUrl& url);

  // The font dialog: screen fonts, with underline, strike-out and colour.
  struct FontChoice {
    QFont font;
    QColor color;
    // Given by the caller: the names of the sixteen basic colours in the
    // dialog's order (black, maroon, green, olive, navy, purple, teal, gray,
    // silver, red, lime, yellow, blue, fuchsia, aqua, white) and the colour
    // row's label; empty: hex codes and "Color".
    QStringList colorNames = {};
    QString colorLabel = {};
  };
  // The choice; nothing when cancelled.
  virtual std::optional<FontChoice> fontDialog(QWidget* owner, const FontChoice& initial);

  // Start a program file as a separate process with this argument vector
  // (never through a shell), in the caller's current folder, without waiting
  // for it. false with *error (when given) set to the system's text when it
  // could not be started.
  virtual bool startProgram(const QString& program, const QStringList& args, QString* error);
  // The same, with *errorNumber (when given) set to the system's error number
  // (errno) when the program could not be started.
  virtual bool startProgramNumbered(const QString& program, const QStringList& args, int* errorNumber,
                                    QString* error);

  // The program of the desktop's default application for a file's type (its
  // desktop entry's Exec program, as xdg-mime names the entry); "" when the
  // type has none or the desktop cannot tell.
  virtual QString associatedProgram(const QString& path);

  // Open a file with the desktop's default application, without waiting.
  // checkAssociation: answer NoAssociation (and start nothing) when the
  // file's type has no application; otherwise hand the file to the
  // desktop's opener whatever its type.
  enum class DesktopOpen { Opened, NotFound, NoPermission, NoAssociation, Failed };
  virtual DesktopOpen openWithDesktop(const QString& path, bool checkAssociation);
  // --- drag and drop
  // Run the drag loop with data (owned by the drag from here; it may outlive
  // the call) from source, offering the allowed actions. Returns the action
  // the drop target took (Qt::IgnoreAction when it refused or there was none).
  // The default runs a QDrag and marks the data dropped when the mouse button
  // is released over a target.
  virtual Qt::DropAction runDrag(QWidget* source, DragData* data, Qt::DropActions allowed);
};

// The interaction in force. Never null.
Interaction& interaction();
// Install another interaction (tests); null restores the default. Returns the
// previous one. Not owned.
Interaction* setInteraction(Interaction* replacement);

// The answer a box of this style gives when it is closed without a choice
// (Escape or the close button): Cancel where the box has it, else the box's
// only or last button.
int defaultCloseAnswer(unsigned style);

// Show a message box through the current interaction. Safe from any thread:
// off the GUI thread it blocks until the GUI thread has shown the box.
int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style);

// Run fn on the GUI thread and wait for it (directly when already there).
void runOnGuiThread(const std::function<void()>& fn);

}  // namespace qv
