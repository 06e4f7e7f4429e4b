#pragma once
// A body control on the offscreen platform with a private temporary folder,
// a scripted user and a loopback server.

#include "bodytext/body_ctrl.h"
#include "bodytext/body_dlg.h"
#include "bodytext/body_rich_edit.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace bodytest {

using qv::body::CBodyTextCtrl;

inline QString q(const std::string& s) { return QString::fromStdString(s); }

class BodyFixture : public ::testing::Test {
 protected:
  // A control with these settings, shown (its window created).
  void make(short mode, short lang = 1, int maxlength = 1) {
    ctrl = std::make_unique<CBodyTextCtrl>();
    ctrl->setMode(mode);
    ctrl->setLang(lang);
    ctrl->setMaxlength(maxlength);
    ctrl->resize(700, 260);
    ctrl->setAction(q(server.url("/body?doc=1")));
    ctrl->setApendAction(q(server.url("/apend")));
    QObject::connect(ctrl.get(), &CBodyTextCtrl::errorEvent, [this](short t, int c) {
      events.push_back({t, c});
    });
    ctrl->show();
    settle();
  }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  qv::body::CBodyRichEdit* field() const { return ctrl->dialog()->field(); }
  QTextDocument* doc() const { return field()->document(); }
  QString text() const { return doc()->toPlainText(); }
  std::pair<int, int> lastEvent() const { return events.empty() ? std::pair{-1, -1} : events.back(); }
  // The folders directly in the temp root whose names start with prefix.
  QStringList workFolders(const QString& base, const QString& prefix = QStringLiteral("body")) const {
    return QDir(base).entryList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
  }
  QString tempRoot() const { return ctrl->dialog()->tempFolder(); }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  qvtest::HttpServer server;
  std::unique_ptr<CBodyTextCtrl> ctrl;
  std::vector<std::pair<int, int>> events;
};

}  // namespace bodytest
