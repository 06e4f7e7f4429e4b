/*
 * Gives the page script its two kinds of native object, both plain QObjects whose invokable
 * methods and properties the script engine can reach. Each holds a raw PageHost pointer that
 * nothing here guards, so the host has to outlive them. An ElementObject stands for a single
 * widget, either a label or a push button, depending on the constructor used.
 */
#pragma once
// Objects the page script reaches: the bridge behind the page's globals
// (window functions, console, document, location) and the element objects
// of buttons and text paragraphs.

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;

namespace qvhost {

class PageHost;

class PageBridge : public QObject {
  Q_OBJECT

 public:
  explicit PageBridge(PageHost* host, QObject* parent);

  Q_INVOKABLE int addTimer(const QJSValue& callback, int ms, bool repeat);
  Q_INVOKABLE void removeTimer(int id);
  Q_INVOKABLE void alert(const QString& text);
  Q_INVOKABLE void log(const QString& level, const QString& text);
  Q_INVOKABLE QJSValue element(const QString& id) const;
  Q_INVOKABLE QString href() const;
  Q_INVOKABLE QString search() const;
  Q_INVOKABLE QString title() const;
  Q_INVOKABLE void navigate(const QString& location);
  Q_INVOKABLE void exit(int code);

 private:
  PageHost* host_;
};

// A button or a text paragraph of the page.
class ElementObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString tagName READ tagName CONSTANT)
  Q_PROPERTY(QString innerText READ text WRITE setText)
  Q_PROPERTY(QString textContent READ text WRITE setText)
  Q_PROPERTY(QString value READ text WRITE setText)
  Q_PROPERTY(bool disabled READ disabled WRITE setDisabled)
  Q_PROPERTY(QJSValue onclick READ onclick WRITE setOnclick)

 public:
  ElementObject(PageHost* host, const QString& id, QLabel* label, QObject* parent);
  ElementObject(PageHost* host, const QString& id, QPushButton* button, QObject* parent);

  QString id() const { return id_; }
  QString tagName() const;
  QString text() const;
  void setText(const QString& text);
  bool disabled() const;
  void setDisabled(bool disabled);
  QJSValue onclick() const { return onclick_; }
  // Stores whatever script assigns, a function or not, so code that runs the handler has to check
  // that the value is callable.
  void setOnclick(const QJSValue& fn) { onclick_ = fn; }

  Q_INVOKABLE void click();

 private:
  PageHost* host_;
  QString id_;
  // A QPointer turns null when its widget is deleted, so script may keep an element object longer
  // than the widget it stands for.
  QPointer<QLabel> label_;
  QPointer<QPushButton> button_;
  QJSValue onclick_;
};

}  // namespace qvhost
