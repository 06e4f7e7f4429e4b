/*
 * Keeps one table of which keys are down and turns Qt key events into Windows-style key messages.
 * Events reach the table by two routes, the application-wide filter and keyMessage(), and both go
 * through record(), which sets states rather than toggling them, so seeing an event twice does no
 * harm. keyDownAtMessage() reads the table alone, while keyDownNow() can also ask the window
 * system about modifiers.
 */
#include "platform/keys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QThread>

#include <array>
#include <atomic>

namespace qv {
namespace {

// Indexed by virtual-key code. Code 0 means no key, and its entry stays false. The entries are
// atomic, so any thread can read them.
std::array<std::atomic<bool>, 256> g_down{};

// PC scan codes (set 1) for keys the window system gives no native code for.
int32_t scanCodeOf(int32_t vkCode) {
  static constexpr int8_t kLetters[26] = {
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
  };
  if (vkCode >= 'A' && vkCode <= 'Z') return kLetters[vkCode - 'A'];
  // '5' gives 0x02 + 4 = 0x06. On the keyboard 0 comes after 9, so it has a case of its own below.
  if (vkCode >= '1' && vkCode <= '9') return 0x02 + (vkCode - '1');
  switch (vkCode) {
    case '0': return 0x0B;
    case vk::Escape: return 0x01;
    case vk::Back: return 0x0E;
    case vk::Tab: return 0x0F;
    case vk::Return: return 0x1C;
    case vk::Control: return 0x1D;
    case vk::Shift: return 0x2A;
    case vk::Menu: return 0x38;
    case vk::Space: return 0x39;
    default: return 0;
  }
}

void record(const QKeyEvent& e) {
  const bool press = e.type() == QEvent::KeyPress;
  const Qt::KeyboardModifiers mods = e.modifiers();
  // The modifier keys follow what the event says about them; the key itself
  // follows the event's direction.
  g_down[vk::Shift] = mods.testFlag(Qt::ShiftModifier);
  g_down[vk::Control] = mods.testFlag(Qt::ControlModifier);
  g_down[vk::Menu] = mods.testFlag(Qt::AltModifier);
  // This has to come after the modifier lines: the event for pressing Shift may not yet list Shift
  // among its modifiers, and the key's own direction must win.
  const int32_t code = virtualKey(e.key());
  if (code > 0 && code < 256) g_down[code] = press;
}

class Tracker : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      // The same event reaches the filter once per object on its way up;
      // recording it again changes nothing.
      record(*static_cast<QKeyEvent*>(event));
    }
    // The base class returns false, so the event continues to its receiver.
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int32_t virtualKey(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;  // same codes
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return qtKey;
  // The function keys are consecutive in both numberings: F5 gives 0x70 + 4 = 0x74.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Backspace: return vk::Back;
    // Qt reports Shift+Tab as Backtab, which is still the Tab key here.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return vk::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vk::Return;
    case Qt::Key_Shift: return vk::Shift;
    case Qt::Key_Control: return vk::Control;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return vk::Menu;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Escape: return vk::Escape;
    case Qt::Key_Space: return vk::Space;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return vk::Delete;
    case Qt::Key_Menu: return 0x5D;
    default: return 0;
  }
}

void installKeyTracking() {
  static std::atomic<bool> installed{false};
  QCoreApplication* app = QCoreApplication::instance();
  // The exchange comes last, so a call made too early or from another thread does not use up the
  // single installation.
  if (!app || QThread::currentThread() != app->thread() || installed.exchange(true)) return;
  app->installEventFilter(new Tracker(app));
}

KeyMessage keyMessage(const QKeyEvent& event) {
  installKeyTracking();
  // Recorded before translating, so a handler that asks keyDownAtMessage() sees this key's new
  // state even if the filter has not run.
  record(event);
  KeyMessage m;
  m.key = virtualKey(event.key());
  m.repeat = event.count() > 0 ? event.count() : 1;
  int32_t scan = 0;
  // Native code 38 gives 30, or 0x1E, the scan code of A. Codes outside 9 to 135 are looked up
  // from the virtual key instead, which gives 0 for keys not in that table.
  const quint32 native = event.nativeScanCode();
  // X11 and evdev key codes are the PC scan codes plus 8.
  if (native > 8 && native < 8 + 0x80)
    scan = static_cast<int32_t>(native - 8);
  else
    scan = scanCodeOf(m.key);
  m.flags = scan & 0xFF;
  switch (event.key()) {
    case Qt::Key_Insert:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: m.flags |= keyflag::Extended; break;
    default: break;
  }
  const bool press = event.type() == QEvent::KeyPress;
  // When Alt itself is pressed, the event's modifiers may not include it yet.
  if (event.modifiers().testFlag(Qt::AltModifier) || (press && event.key() == Qt::Key_Alt))
    m.flags |= keyflag::AltDown;
  if (event.isAutoRepeat()) m.flags |= keyflag::WasDown;
  // A released key was down before, so both bits are set: releasing A alone gives 0x1E + 0x4000 +
  // 0x8000 = 0xC01E.
  if (!press) m.flags |= keyflag::WasDown | keyflag::Released;
  return m;
}

// The range test comes first, as it guards the array index.
bool keyDownAtMessage(int32_t code) { return code > 0 && code < 256 && g_down[code].load(); }

bool keyDownNow(int32_t code) {
  installKeyTracking();
  if (keyDownAtMessage(code)) return true;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  Qt::KeyboardModifier mod = Qt::NoModifier;
  if (code == vk::Shift) mod = Qt::ShiftModifier;
  if (code == vk::Control) mod = Qt::ControlModifier;
  if (code == vk::Menu) mod = Qt::AltModifier;
  // Testing for NoModifier would succeed whenever no modifier is held, so other keys have to be
  // ruled out first.
  return mod != Qt::NoModifier && QGuiApplication::queryKeyboardModifiers().testFlag(mod);
}

void resetKeyState() {
  for (auto& k : g_down) k = false;
}

}  // namespace qv

// The live state covers keys pressed before any control asked for it.
static void installKeyTrackingAtStart() { qv::installKeyTracking(); }
// Qt runs the function while the application object is being constructed, when the instance
// exists. The macro builds a new identifier from the name, so it needs an unqualified one.
Q_COREAPP_STARTUP_FUNCTION(installKeyTrackingAtStart)
