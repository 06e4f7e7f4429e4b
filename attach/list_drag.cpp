// CAttachListCtrl as a drag source: OnBeginDrag, SetBeginDragFile and
// FetchDragged, and the data the drag offers.

#include "attach/list_drag.h"

#include "attach/attach_ids.h"
#include "attach/attach_list_ctrl.h"
#include "platform/files.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace qv::attach {

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
}  // namespace

DraggedFiles::DraggedFiles(const QList<QUrl>& files, const QString& ownFormat, std::function<void()> fetch)
    : fetch_(std::move(fetch)) {
  setUrls(files);
  // The own-instance format names the same files; the list only tests for it.
  setData(ownFormat, data(kUriList));
}

QVariant DraggedFiles::retrieveData(const QString& mimeType, QMetaType type) const {
  if (dropped() && fetch_ && mimeType == kUriList) {
    const std::function<void()> fetch = std::move(fetch_);
    fetch_ = nullptr;
    fetch();
  }
  return QMimeData::retrieveData(mimeType, type);
}

void DraggedFiles::forgetAfter(std::chrono::milliseconds wait) {
  // A timer of its own: nothing stays pending once the data is gone.
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this] { forget(); });
  timer->start(wait);
}

void CAttachListCtrl::startDrag(Qt::DropActions) { OnBeginDrag(); }

void CAttachListCtrl::OnBeginDrag() {
  // With security 1 only the protection client of version 1 lets files out.
  if (settings().security == 1 && list_.owner()->ksVersion() != kKsClientVersion) return;
  SetBeginDragFile();
}

void CAttachListCtrl::SetBeginDragFile() {
  const std::vector<int> rows = selectedRows();
  if (rows.empty()) return;
  dragList_.clear();
  QList<QUrl> files;
  for (int row : rows) {
    AttachItem* e = list_.rowEntry(row);
    // A placeholder for an entry not fetched yet; filled at the drop.
    if (!list_.makeWorkCopy(*e, false)) continue;
    qv::files::setAttributes(e->workPath, qv::files::attr::Normal);
    files << QUrl::fromLocalFile(e->workPath);
    dragList_.push_back(e);
  }
  if (files.isEmpty()) return;
  QPointer<CAttachListCtrl> self(this);
  auto* data = new DraggedFiles(files, ownFormat_, [self] {
    if (self) self->FetchDragged();
  });
  const QPointer<DraggedFiles> offered(data);
  const Qt::DropAction taken = qv::interaction().runDrag(this, data, Qt::CopyAction);
  if (!offered) return;
  if (taken == Qt::IgnoreAction) {
    offered->forget();
    return;
  }
  // A target outside took the drop and may ask for the files only now.
  offered->markDropped();
  offered->forgetAfter(kDropRequestWindow);
}

void CAttachListCtrl::FetchDragged() {
  for (AttachItem* e : dragList_) {
    // The entry may have gone while the drag ran.
    const auto& entries = list_.entries();
    if (std::none_of(entries.begin(), entries.end(), [e](const auto& p) { return p.get() == e; })) continue;
    if (e->stamp != 0) continue;
    if (!list_.makeWorkCopy(*e, true)) return;  // its message has been shown
  }
}

}  // namespace qv::attach
