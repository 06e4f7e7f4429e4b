#pragma once
// One control of a page: its widget, the members of its dispatch table that
// page script reaches, and the relays that hand its events to the page.
// Arguments and results cross as JSON values.

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qv {
class HostedControl;
}

namespace qvhost {

class ControlSite {
 public:
  // An event of the control: its name and arguments.
  using EventSink = std::function<void(int key, const QString& name, const QJsonArray& args)>;

  ControlSite(int key, QString elementId, QWidget* widget, qv::HostedControl* hosted, bool scriptable,
              EventSink sink);
  ~ControlSite();  // destroys the widget
  ControlSite(const ControlSite&) = delete;
  ControlSite& operator=(const ControlSite&) = delete;

  int key() const { return key_; }
  const QString& elementId() const { return id_; }
  QWidget* widget() const { return widget_; }
  bool scriptable() const { return scriptable_; }

  // The members script reaches: property, method and event names.
  const QStringList& properties() const { return properties_; }
  const QStringList& methods() const { return methods_; }
  const QStringList& events() const { return events_; }

  // Property read and write, method call. An unknown member gives *error.
  QJsonValue get(const QString& name, QString* error) const;
  void set(const QString& name, const QJsonValue& value, QString* error);
  QJsonValue call(const QString& name, const QJsonArray& args, QString* error);

  // Places the widget over its element: box and clip in the parent's
  // coordinates; hidden when not shown or clipped away.
  void place(const QRect& box, const QRect& clip, bool shown);

 private:
  int key_;
  QString id_;
  QPointer<QWidget> widget_;
  bool scriptable_;
  QStringList properties_, methods_, events_;
  QList<QObject*> relays_;
};

}  // namespace qvhost
