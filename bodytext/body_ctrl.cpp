/*
 * Puts a rich text editing window behind a scriptable control: property changes, method calls and
 * resizes are passed to a child window created together with the control. Transfer methods hand
 * the window's result pair to report(), which ends in errorEvent, so scripts learn the outcome
 * from the event and not from the return value. The editor itself is built on the first show;
 * until then resizing and drawing do nothing to it. The exported functions at the end create the
 * control or its property page by class id and register the module.
 */
#include "bodytext/body_ctrl.h"

#include "bodytext/body_dlg.h"
#include "bodytext/body_ids.h"
#include "bodytext/body_rich_edit.h"
#include "bodytext/body_streams.h"
#include "common/QvCommon.h"
#include "platform/codepage.h"
#include "platform/interaction.h"
#include "platform/text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QResizeEvent>
#include <QTextDocument>

#include <memory>

namespace qv::body {
namespace {

// Expands the same list that declares the properties in the class, so an entry added there reaches
// both.
const qv::PropertySpec kProperties[] = {QV_BODY_PROPERTIES(QV_CONTROL_PROPERTY_SPEC)};

constexpr qv::MemberSpec kMethods[] = {
    {dispid::load, "load", true},
    {dispid::save, "save", true},
    {dispid::checkStatus, "checkStatus", true},
    {dispid::localLoad, "localLoad", true},
    {dispid::localSave, "localSave", true},
    {dispid::apend, "apend", true},
    {dispid::checkModify, "checkModify", false},
};

constexpr qv::MemberSpec kEvents[] = {{dispid::errorEvent, "errorEvent", true}};

const qv::ControlInterface kInterface{kControlVersion, kProperties, kMethods, kEvents};

// The printed page: 5 by 10 inches.
constexpr qreal kPageInches[2] = {5.0, 10.0};

}  // namespace

CBodyTextCtrl::CBodyTextCtrl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("BodyText"));
  dlg_ = new CBodyTextDlg(this);
  dlg_->hide();
  // Assigns the member directly, so an id coming from the window does not run onPropertyChanged()
  // and get pushed back to it.
  dlg_->localIdChanged = [this](const QString& id) { localID_ = id; };
}

CBodyTextCtrl::~CBodyTextCtrl() = default;

// The line goes in as an argument of "%s", so a percent sign in a logged path is not read as a
// format.
void CBodyTextCtrl::log(const QString& line) const { PutLog(u16(dlg_->logPath()), u"%s", u16(line)); }

void CBodyTextCtrl::onPropertyChanged() {
  dlg_->SetData(settings());
  setModified(true);
}

BodySettings CBodyTextCtrl::settings() const {
  // The values are positional and must follow the member order of BodySettings; swapping
  // neighbours of one type, such as mode_ and lang_, would still compile.
  return {mode_,   lang_,     action_,      maxlength_, errormsg_,
          cancel_, progress_, apendAction_, localID_,   postName_};
}

int CBodyTextCtrl::size() const { return dlg_->GetData(); }

// The value is dropped, yet the control is still marked modified.
void CBodyTextCtrl::setSize(int) { setModified(true); }

// ---------------------------------------------------------------- stored state

const qv::ControlInterface* CBodyTextCtrl::controlInterface() const { return &kInterface; }

// ---------------------------------------------------------------- methods

void CBodyTextCtrl::report(const ResultPair& result) {
  // No log line; (0, 0) is reported too.
  qv::reportResult(result,
                   {.owner = dlg_, .errormsg = errormsg_, .lang = lang_, .limit = maxlength_, .logPath = {}},
                   [this](const qv::Result& r) { emit errorEvent(static_cast<short>(r.type), r.code); });
}

bool CBodyTextCtrl::folderAllowed(const QString& filePath) {
  // An empty path names no folder and passes without the host's trust. A refusal is reported here,
  // so callers must not report it again.
  if (filePath.isEmpty() || localFilesTrusted()) return true;
  log(QStringLiteral("ERROR! local folder not trusted[%1]").arg(filePath));
  report({QV_RESULT_LOCAL_FILE, code::LocalFolderNotTrusted});
  return false;
}

bool CBodyTextCtrl::load() {
  // -1 stands where apend() passes its mode, so apend(-1) makes the same call as load().
  report(dlg_->DownLoad(-1, false, {}));
  return true;
}

bool CBodyTextCtrl::save() {
  report(dlg_->UpLoad(false, {}));
  return true;
}

bool CBodyTextCtrl::checkStatus() { return dlg_->GetReady(); }

bool CBodyTextCtrl::localLoad(const QString& filePath) {
  if (folderAllowed(filePath)) report(dlg_->DownLoad(-1, true, filePath));
  return true;
}

bool CBodyTextCtrl::localSave(const QString& filePath) {
  if (folderAllowed(filePath)) report(dlg_->UpLoad(true, filePath));
  return true;
}

bool CBodyTextCtrl::apend(short apendMode) {
  report(dlg_->DownLoad(apendMode, false, {}));
  return true;
}

bool CBodyTextCtrl::checkModify() { return dlg_->GetModify(); }

// ---------------------------------------------------------------- window

void CBodyTextCtrl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  createControlWindow();
}

void CBodyTextCtrl::createControlWindow() {
  if (windowBuilt_) return;
  // Set before Create(), so a failed creation is not tried again on the next show.
  windowBuilt_ = true;
  dlg_->SetData(settings());
  if (!dlg_->Create()) return;  // the control then shows no editor
  dlg_->setGeometry(rect());
  dlg_->OnInitDialog();
  dlg_->show();
  // Set last: resizeEvent() and draw() leave the window alone until it is fully built. Sizes
  // missed before that are covered by rect() above.
  created_ = true;
}

void CBodyTextCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (created_) dlg_->resize(event->size());
}

void CBodyTextCtrl::draw(QPaintDevice* device) {
  if (!created_ || !device) return;
  if (device->devType() == QInternal::Widget) {
    dlg_->resize(static_cast<QWidget*>(device)->size());
    return;
  }
  // In device pixels: at 300 dpi the page is 1500 by 3000.
  const QRectF page(0, 0, kPageInches[0] * device->logicalDpiX(), kPageInches[1] * device->logicalDpiY());
  // Layout for the device is done on a clone, so the text on screen is not reflowed. The clone has
  // no parent and is freed here.
  const std::unique_ptr<QTextDocument> copy(dlg_->field()->document()->clone());
  copy->documentLayout()->setPaintDevice(device);
  copy->setPageSize(page.size());
  QPainter painter(device);
  // Text beyond the one page is cut off; no second page follows.
  painter.setClipRect(page);
  copy->drawContents(&painter, page);
}

// ---------------------------------------------------------------- module entry points

namespace {

constexpr const char* kProgIdAliases[] = {kProgIdUnversioned};
// The control must stay the first entry: QvCreateControl() compares against &kClasses[0].
constexpr qv::ControlClass kClasses[] = {
    {.classId = kClassId,
     .name = "Qv BodyText Control",
     .progId = kProgId,
     .aliases = kProgIdAliases,
     .isControl = true,
     .safeForScripting = true,
     .safeForInitializing = true},
    {.classId = kPropPageClassId, .name = "BodyText Property Page", .progId = kPropPageProgId},
};
constexpr qv::ControlModule kModule{.typeLibId = kTypeLibId,
                                    .typeLibName = "QvBodyText ActiveX Control module",
                                    .version = "1.0",
                                    .classes = kClasses};

// The module's start check: the rich text field needs the widget toolkit
// and the code page of Japanese RTF.
bool moduleStarted() {
  // Evaluated once per process and kept, so a first call made before the QApplication exists makes
  // all later ones fail too.
  static const bool started = [] {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      // A message box needs the QApplication that was just found absent, so this failure only goes
      // to the Qt log.
      qWarning("%s", qPrintable(QString::fromUtf16(kInitErrorText)));
      return false;
    }
    if (!qv::codepage::toUnicode(QByteArrayLiteral("\x82\xa0"), codePageForLang(0))) {
      qv::messageBox(nullptr, QString::fromUtf16(kInitErrorText), QString::fromUtf16(kControlName),
                     mb::IconStop);
      return false;
    }
    return true;
  }();
  return started;
}

}  // namespace

}  // namespace qv::body

extern "C" QWidget* QvCreateControl(const char16_t* classIdOrProgId, QWidget* parent) {
  using namespace qv::body;
  const qv::ControlClass* c = qv::findControlClass(kModule, qv::fromU16(classIdOrProgId));
  if (c && !c->isControl) return qv::createPropertyPage(*c, parent);
  // An unknown id gives a null c and ends here as well. The start check runs for the control only;
  // property pages are created above without it.
  if (c != &kClasses[0] || !moduleStarted()) return nullptr;
  return new CBodyTextCtrl(parent);
}

extern "C" int32_t QvRegisterServer(const char16_t* modulePath) {
  return qv::registerControlModule(qv::body::kModule, qv::fromU16(modulePath),
                                   reinterpret_cast<const void*>(&QvCreateControl))
             ? 1
             : 0;
}

extern "C" int32_t QvUnregisterServer(void) { return qv::unregisterControlModule(qv::body::kModule) ? 1 : 0; }
