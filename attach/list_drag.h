#pragma once
// Dragging attachments out of the list window: the data a drag offers. The
// entries' work copies go as a file list (text/uri-list) beside the list's
// own-instance format; placeholders of entries not fetched yet are filled at
// the drop, when a target outside the list first asks for the file list. On
// X11 that request comes after the drag loop has returned, so the fetch stays
// available for a while after a drop that a target took.

#include "platform/interaction.h"

#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>

namespace qv::attach {

// How long a target that took the drop may take to ask for the files.
inline constexpr std::chrono::seconds kDropRequestWindow{60};

class DraggedFiles final : public qv::DragData {
  Q_OBJECT
 public:
  // fetch runs at most once, at the first request for the file list after
  // the drop; forget() drops it (the drag is over).
  DraggedFiles(const QList<QUrl>& files, const QString& ownFormat, std::function<void()> fetch);
  void forget() { fetch_ = nullptr; }
  // The drop target may still ask for the files: keep the fetch this long.
  void forgetAfter(std::chrono::milliseconds wait);

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  mutable std::function<void()> fetch_;
};

}  // namespace qv::attach
