#pragma once
// Window handles at the C exports are opaque pointers to the owning QWidget.

class QWidget;

namespace qv {

inline QWidget* widgetFromHandle(void* handle) { return static_cast<QWidget*>(handle); }
inline void* handleFromWidget(QWidget* widget) { return widget; }

}  // namespace qv
