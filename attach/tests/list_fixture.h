#pragma once
// A created attachment control with a scripted user, a temporary folder and
// a loopback server, for the tests of the list window's commands.

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvtest {

struct ServerFile {
  std::string name;
  std::string id;  // also the path /f/<id> that serves content
  std::string content = "12345";
  std::string flags = {};       // ",indent,locked,security" after the id
  std::string serverName = {};  // "" = the name
};

class ListFixture : public ::testing::Test {
 protected:
  ListFixture() {
    ctrl = std::make_unique<qv::attach::CAttachFiles5Ctrl>();
    ctrl->setLang(1);
    ctrl->resize(640, 240);
  }
  // Show the control (its window is made when first shown).
  void create() {
    ctrl->show();
    ASSERT_TRUE(ctrl->checkStatus());
  }
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  qv::attach::CAttachListCtrl& window() { return *ctrl->listCtrl(); }
  qv::attach::AttachList& list() { return *ctrl->attachList(); }
  qv::attach::AttachItem& entry(int row) { return *list().rowEntry(row); }
  QString local(const QString& name, const QByteArray& content = "local") {
    const QString path = env.file("docs/" + name);
    writeFile(path, content);
    return path;
  }
  // Add local files through the list, one row each.
  void addLocal(const std::vector<QString>& names) {
    for (const QString& n : names) list().AddFile(local(n), QString(), 0, QString());
  }
  std::string fileUrl(const ServerFile& f) { return server.url("/f/" + f.id + "?n=1"); }
  // Serve a load list with these files and load it; rows after the posted rebuild.
  void load(const std::vector<ServerFile>& files) {
    std::string text;
    for (const ServerFile& f : files) {
      text += f.name + "\n" + (f.serverName.empty() ? f.name : f.serverName) + "\n" +
              std::to_string(f.content.size()) + "\n" + fileUrl(f) + "\n" + f.id + f.flags + "\n";
      server.serve("/f/" + f.id, 200, f.content);
    }
    server.serve("/list", 200, text);
    ctrl->setAction(QString::fromStdString(server.url("/list?doc=1")));
    ctrl->load();
    settle();
  }
  void select(const std::vector<int>& rows) { window().selectRows(rows); }
  QPushButton* deleteButton() const { return ctrl->button(qv::attach::ctl::Delete); }
  std::vector<std::string> requestTargets(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r.target);
    return out;
  }
  // The texts of the message boxes asked so far.
  std::vector<QString> boxes() const {
    std::vector<QString> out;
    for (const Question& q : user.questionsOf(QStringLiteral("messageBox"))) out.push_back(q.text);
    return out;
  }

  TempEnv env;
  ScriptedInteraction user;
  HttpServer server;
  std::unique_ptr<qv::attach::CAttachFiles5Ctrl> ctrl;
};

}  // namespace qvtest
