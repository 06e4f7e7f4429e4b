// The protected upload against the loopback server: the enciphered fields
// (checked with OpenSSL, not the bridge), the hash, the file part, the
// remapped answers and their messages, the refusals, and the file back under
// its own name whatever happened.

#include "attach/protected_upload.h"

#include "common/QvCommon.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/text.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <chrono>
#include <cstdlib>
#include <map>

using qvtest::HttpServer;

using namespace qv::attach;

namespace {

// Drives protect::upload and protect::makeFields against a local HTTP server and judges them by
// the recorded requests, the messages shown and the files left behind. An upload test writes its
// file into folder, takes a valid UploadInput from input(), changes what the case needs and calls
// upload(). parts() then splits the recorded body, while decipher() and sha1Hex() work out
// independently what the fields should hold. Requests, the scripted user's questions and
// listMessages pile up within a test, so a loop must clear them or count on from the last value.
// expectFolder() checks that the original was neither renamed nor altered.
const QString kCompany = QStringLiteral("ACME-Key");

// Blowfish-ECB with PKCS #7 padding, deciphered by OpenSSL (legacy provider).
std::optional<QByteArray> decipher(const QByteArray& cipher, const QByteArray& key) {
  // Both providers are needed: Blowfish lives in the legacy one, and loading any provider
  // explicitly stops OpenSSL from loading the default one by itself. The statics load them once
  // per process and they stay loaded.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  if (!legacy || !deflt) return std::nullopt;
  EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // One spare block beyond the cipher text, as the deciphering calls may need more room than the
  // plain text finally fills; the size is cut to n + tail at the end.
  QByteArray out(cipher.size() + 16, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The first init names only the cipher, so that the key length can be set before the second one
  // reads the key. Without this order Blowfish would take its default 16 bytes, past the 8 of
  // kCompany. The final step checks the padding, so a wrong key nearly always ends in nullopt,
  // which compares unequal to any expected value.
  const bool ok = bf && EVP_CipherInit_ex2(ctx, bf, nullptr, nullptr, 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) == 1 &&
                  EVP_CipherInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                     nullptr, 0, nullptr) == 1 &&
                  EVP_CipherUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(cipher.constData()),
                                   int(cipher.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, o + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(bf);
  if (!ok) return std::nullopt;
  out.resize(n + tail);
  return out;
}

// Gives 40 lower-case hex digits, the form in which ks_hash is compared.
QByteArray sha1Hex(const QByteArray& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.constData(), std::size_t(data.size()), md, &size, EVP_sha1(), nullptr);
  return QByteArray(reinterpret_cast<const char*>(md), int(size)).toHex();
}

QString catalog(int id, int16_t lang) {
  // The buffer size, the count given to the loader and the count given to fromU16Slot must stay
  // the same number.
  char16_t buffer[300] = {};
  utf16LLoadChar(id, lang, 300, buffer);
  return qv::fromU16Slot(buffer, 300);
}

// The parts of a multipart body: field name -> (filename, value).
struct Part {
  std::string filename;
  std::string value;
};
// Keeps the parts in the order they were sent, and duplicates too, so callers can check both. The
// search goes on inside values as well, so test contents must not contain the marker text.
std::vector<std::pair<std::string, Part>> parts(const std::string& body) {
  std::vector<std::pair<std::string, Part>> out;
  const std::string marker = "Content-Disposition: form-data; name=\"";
  for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
    const std::size_t nameStart = at + marker.size();
    const std::size_t nameEnd = body.find('"', nameStart);
    Part p;
    const std::size_t lineEnd = body.find("\r\n", nameEnd);
    const std::string fn = "; filename=\"";
    const std::size_t f = body.find(fn, nameEnd);
    // A filename counts only if it stands on this part's own header line; otherwise a plain field
    // would pick up the name of a file part further on. The final -1 drops the closing quote.
    if (f != std::string::npos && f < lineEnd)
      p.filename = body.substr(f + fn.size(), lineEnd - f - fn.size() - 1);
    // The value starts after the blank line that ends the headers and runs up to the next
    // delimiter line. This relies on a boundary that itself begins with at least three dashes.
    const std::size_t valueStart = body.find("\r\n\r\n", nameEnd) + 4;
    p.value = body.substr(valueStart, body.find("\r\n-----", valueStart) - valueStart);
    out.emplace_back(body.substr(nameStart, nameEnd - nameStart), p);
  }
  return out;
}

class ProtectedUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(folder));
    server.serve("/up", 200, "ok");
    server.serve("/unauth", 401, "");
    server.serve("/forbidden", 403, "");
    server.serve("/broken", 500, "");
  }

  // A complete input that upload() accepts, so a test changes just the field it is about. With num
  // 3 a .doc file travels as "3.doc". The log goes outside folder, where expectFolder() would
  // otherwise count it. The callback captures the fixture, so the input must not outlive it.
  protect::UploadInput input(const QString& file, const std::string& path = "/up") {
    protect::UploadInput in;
    in.num = 3;
    in.filePath = folder + file;
    in.url = QString::fromStdString(server.url(path));
    in.cachePath = QStringLiteral("/home/u/cache/");
    in.keyType = QStringLiteral("JavaCard");
    in.userid = QStringLiteral("user01");
    in.companycode = kCompany;
    in.lang = 1;
    in.progress = 1000000;
    in.logPath = env.file(QStringLiteral("log.txt"));
    in.stagingBase = staging;
    in.showListMessage = [this](int id, const QString& name) { listMessages.emplace_back(id, name); };
    return in;
  }

  // Only the named files are in the folder, with these contents.
  void expectFolder(const std::map<QString, QByteArray>& files) {
    // The count catches files left over, the loop catches missing or altered ones; neither is
    // enough alone. Subfolders are not listed.
    const QStringList names = QDir(folder).entryList(QDir::Files);
    EXPECT_EQ(names.size(), qsizetype(files.size())) << names.join(u',').toStdString();
    for (const auto& [name, content] : files)
      EXPECT_EQ(qvtest::readFile(folder + name), content) << name.toStdString();
  }

  // Must stay the first member: the initialisers of folder and staging below call env.file(), and
  // members are built in order of declaration.
  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  HttpServer server;
  // Both paths end in a slash because file names are simply appended to them.
  QString folder = env.file(QStringLiteral("work")) + u'/';
  QString staging = env.file(QStringLiteral("root")) + u'/';
  std::vector<std::pair<int, QString>> listMessages;
};

}  // namespace

TEST_F(ProtectedUpload, FieldsDecipherToThePlainValuesAndTheFileTravelsUnderItsTemporaryName) {
  struct Case {
    QString file;
    QByteArray content;
    std::string cflg;
    QString tempName, display;
  };
  // The flag follows the content, not the extension: a body starting with MERXGDOC gives "1", one
  // starting with _PLYX_ an empty value, other content "0". The temporary name is num plus the
  // extension of the display name, so report_doc.qvc, displayed as report.doc, becomes 3.doc, and
  // a name without extension is plain 3.
  const Case cases[] = {
      {QStringLiteral("report.doc"), "plain text", "0", QStringLiteral("3.doc"),
       QStringLiteral("report.doc")},
      {QStringLiteral("report_doc.qvc"), "MERXGDOC body", "1", QStringLiteral("3.doc"),
       QStringLiteral("report.doc")},
      {QStringLiteral("secret.xls"), "_PLYX_ body", "", QStringLiteral("3.xls"),
       QStringLiteral("secret.xls")},
      {QStringLiteral("noext"), "x", "0", QStringLiteral("3"), QStringLiteral("noext")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    // Makes requests()[0] and the count of one below belong to this case alone.
    server.clearRequests();
    ASSERT_TRUE(qvtest::writeFile(folder + c.file, c.content));
    protect::UploadInput in = input(c.file);
    // Characters outside ASCII show that the UTF-8 bytes are enciphered: three characters of 3
    // bytes and "-7" make 11.
    in.userid = QStringLiteral("\u5229\u7528\u8005-7");  // 11 UTF-8 bytes
    const protect::UploadResult r = protect::upload(in);
    EXPECT_TRUE(r.ok()) << r.type << "," << r.code;
    EXPECT_EQ(r.tempName, c.tempName);
    EXPECT_EQ(r.displayName, c.display);
    expectFolder({{c.file, c.content}});
    ASSERT_EQ(server.requestCount(), 1u);

    const auto got = parts(server.requests()[0].body);
    ASSERT_EQ(got.size(), 7u);
    const char* names[] = {"ks_userid", "ks_path", "ks_fnm", "ks_cflg", "ks_keytype", "ks_hash", "attach[0]"};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(got[i].first, names[i]);
    const QByteArray key = kCompany.toUtf8();
    const QByteArray plain[] = {in.userid.toUtf8(), in.cachePath.toUtf8(), c.tempName.toUtf8()};
    for (std::size_t i = 0; i < 3; ++i) {
      const QByteArray hex = QByteArray::fromStdString(got[i].second.value);
      EXPECT_EQ(hex, hex.toLower());
      EXPECT_EQ(decipher(QByteArray::fromHex(hex), key), plain[i]) << names[i];
    }
    EXPECT_EQ(got[0].second.value.size(), 32u);  // 11 bytes: two blocks
    EXPECT_EQ(got[3].second.value, c.cflg);
    EXPECT_EQ(got[4].second.value, "2");
    // The hash covers the plain values joined in field order with nothing between them, not the
    // enciphered ones.
    EXPECT_EQ(QByteArray::fromStdString(got[5].second.value), sha1Hex(plain[0] + plain[1] + plain[2]));
    // Sent from a private folder of its own, which is gone afterwards.
    const QString sentFrom = QString::fromStdString(got[6].second.filename);
    EXPECT_TRUE(sentFrom.startsWith(staging + "Upload")) << sentFrom.toStdString();
    EXPECT_TRUE(sentFrom.endsWith("/" + c.tempName)) << sentFrom.toStdString();
    // The whole sending folder must be gone, not just the copy inside it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(sentFrom).path()));
    EXPECT_EQ(got[6].second.value, c.content.toStdString());
    // The next case expects its own file to be the only one in the folder.
    ASSERT_TRUE(QFile::remove(folder + c.file));
  }
}

TEST_F(ProtectedUpload, FieldLengthsAndTheLimitOf127Bytes) {
  struct Case {
    int bytes;
    int hexDigits;  // 0: refused
  };
  // Padding always adds 1 to 8 bytes, so the digits are (bytes / 8 + 1) * 16 in whole division: 7
  // bytes fill one block and give 16, 8 bytes need a second and give 32, 127 give 256. An empty
  // value still makes one block of padding.
  const Case cases[] = {{0, 16}, {1, 16}, {7, 16}, {8, 32}, {15, 32}, {16, 48}, {127, 256}, {128, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const QString value(c.bytes, u'u');
    // Puts the value into the user id, the path and the file name in turn, with a short one in the
    // other two, so the limit is shown to hold for each of them.
    for (int field = 0; field < 3; ++field) {
      const QString small = QStringLiteral("v");
      const protect::Fields f = protect::makeFields(field == 0 ? value : small, field == 1 ? value : small,
                                                    field == 2 ? value : small, 0, 0, kCompany);
      if (c.hexDigits == 0) {
        ASSERT_TRUE(f.refused);
        EXPECT_EQ(f.refused->code, protect::kValueTooLong.code);
        continue;
      }
      ASSERT_FALSE(f.refused);
      ASSERT_EQ(f.entries.size(), 6u);
      EXPECT_EQ(f.entries[std::size_t(field)].second.size(), c.hexDigits);
      EXPECT_EQ(f.entries[5].second.size(), 40);
    }
  }
  const protect::Fields none =
      protect::makeFields(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("3.doc"), 0, 0, QString());
  ASSERT_TRUE(none.refused);
  EXPECT_EQ(none.refused->code, protect::kNoCompanyCode.code);
}

TEST_F(ProtectedUpload, ServerAnswersAreRemappedWithTheirMessages) {
  ASSERT_TRUE(qvtest::writeFile(folder + QStringLiteral("report_doc.qvc"), "MERXGDOC"));
  struct Case {
    std::string path;
    int32_t type, code;
    QString box;  // "" none
    bool message833;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(qvtest::refusedPort()) + "/x";
  // 401 and 403 get codes of their own, while 500 keeps the HTTP status as its code. A refused
  // connection differs in type as well.
  const Case cases[] = {
      {"/unauth", 6, 20001, catalog(832, 1), false},
      {"/forbidden", 6, 20002, QString(), true},
      {"/broken", 6, 500, qv::formatMessage(catalog(840, 1), {500}), false},
      {refused, 2, 12029, qv::formatMessage(catalog(810, 1), {12029}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    user.clear();
    listMessages.clear();
    protect::UploadInput in = input(QStringLiteral("report_doc.qvc"), c.path);
    if (c.path == refused) {
      // input() put this complete address behind the test server's own, so the URL has to be set
      // again.
      in.url = QString::fromStdString(refused);
      user.answerNext(qv::answer::Cancel);  // after four attempts: give up
    }
    const protect::UploadResult r = protect::upload(in);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.code, c.code);
    // Only the last box is compared, as the refused connection may ask about further attempts
    // before its final message.
    const QString last = user.questions().empty() ? QString() : user.questions().back().text;
    EXPECT_EQ(last, c.box);
    // The 403 answer opens no box; it reaches the list through the callback, with the display name
    // and not the .qvc name on disk.
    if (c.message833) {
      ASSERT_EQ(listMessages.size(), 1u);
      EXPECT_EQ(listMessages[0], std::make_pair(833, QStringLiteral("report.doc")));
    } else {
      EXPECT_TRUE(listMessages.empty());
    }
    expectFolder({{QStringLiteral("report_doc.qvc"), "MERXGDOC"}});
  }
}

TEST_F(ProtectedUpload, RefusalsSendNothingAndLeaveTheFilesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(protect::UploadInput&)> change;
    protect::Pair pair;
    bool box;  // message 820 with the code
  };
  // Each change is applied to an otherwise valid input, so the refusal can come only from it. The
  // key type is matched by case, and it is the one refusal here that shows no box.
  const Case cases[] = {
      {"key type in lower case", [](auto& in) { in.keyType = QStringLiteral("felica"); },
       protect::kUnknownKeyType, false},
      {"no company code", [](auto& in) { in.companycode.clear(); }, protect::kNoCompanyCode, true},
      {"cache path over 127 bytes", [](auto& in) { in.cachePath = QString(128, u'c'); },
       protect::kValueTooLong, true},
      {"script path, page not trusted", [](auto& in) { in.pathFromScript = true; },
       protect::kLocalPathRefused, true},
      {"no folder to send from", [this](auto& in) { in.stagingBase = env.file(QStringLiteral("afile")); },
       protect::kStagingFailed, true},
      {"file missing", [this](auto& in) { in.filePath = folder + QStringLiteral("gone.doc"); },
       protect::kFileMissing, true},
  };
  ASSERT_TRUE(qvtest::writeFile(folder + QStringLiteral("report.doc"), "mine"));
  // A plain file where the staging folder should be, so that no folder can be made inside it.
  ASSERT_TRUE(qvtest::writeFile(env.file(QStringLiteral("afile")), "in the way"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user.clear();
    protect::UploadInput in = input(QStringLiteral("report.doc"));
    c.change(in);
    const bool clash = QFile::exists(folder + QStringLiteral("3.doc"));
    const protect::UploadResult r = protect::upload(in);
    EXPECT_EQ(r.type, c.pair.type);
    EXPECT_EQ(r.code, c.pair.code);
    if (c.box) {
      ASSERT_EQ(user.questions().size(), 1u);
      EXPECT_EQ(user.questions()[0].text, qv::formatMessage(catalog(820, 1), {c.pair.code}));
    } else {
      EXPECT_TRUE(user.questions().empty());
    }
    // The requests are never cleared in this loop, so zero here means that none of the cases so
    // far has sent anything.
    EXPECT_EQ(server.requestCount(), 0u);
    if (clash || QFile::exists(folder + QStringLiteral("3.doc")))
      expectFolder({{QStringLiteral("report.doc"), "mine"}, {QStringLiteral("3.doc"), "other"}});
    else
      expectFolder({{QStringLiteral("report.doc"), "mine"}});
  }
  // A trusted page's path is sent.
  QFile::remove(folder + QStringLiteral("3.doc"));
  protect::UploadInput in = input(QStringLiteral("report.doc"));
  // The same flag was refused in the table above; trust is what lets the path through.
  in.pathFromScript = in.localFilesTrusted = true;
  EXPECT_TRUE(protect::upload(in).ok());
  expectFolder({{QStringLiteral("report.doc"), "mine"}});
}

TEST_F(ProtectedUpload, FilesUnderTheTemporaryNameAreSentAsTheyAreAndNeverTouched) {
  // Here the original itself already bears the temporary name, so a rename or a clean-up by name
  // in this folder would hit the user's file.
  ASSERT_TRUE(qvtest::writeFile(folder + QStringLiteral("3.doc"), "same"));
  EXPECT_TRUE(protect::upload(input(QStringLiteral("3.doc"))).ok());
  ASSERT_EQ(server.requestCount(), 1u);
  expectFolder({{QStringLiteral("3.doc"), "same"}});
  // Another file already under the temporary name beside it is neither sent nor touched.
  ASSERT_TRUE(qvtest::writeFile(folder + QStringLiteral("report.doc"), "mine"));
  EXPECT_TRUE(protect::upload(input(QStringLiteral("report.doc"))).ok());
  ASSERT_EQ(server.requestCount(), 2u);
  // The file part comes last in the body. "mine" shows that the copy was made from report.doc and
  // not taken from the 3.doc beside it.
  EXPECT_EQ(parts(server.requests()[1].body).back().second.value, "mine");
  expectFolder({{QStringLiteral("3.doc"), "same"}, {QStringLiteral("report.doc"), "mine"}});
}

// The upload runs in a process of its own (this test program again) against a
// server that never answers, and is killed with SIGKILL while it sends: the
// original keeps its name and bytes throughout, and nothing else is left in
// its folder.
TEST_F(ProtectedUpload, AKillDuringTheUploadLeavesTheFileUnderItsName) {
  // The variable marks the child process. It builds a fixture of its own, so the file, URL and
  // staging folder must come from the parent through the environment.
  if (const char* file = std::getenv("QV_TEST_UPLOAD_FILE")) {
    protect::UploadInput in = input(QString());
    in.filePath = QString::fromLocal8Bit(file);
    in.url = qEnvironmentVariable("QV_TEST_UPLOAD_URL");
    in.stagingBase = qEnvironmentVariable("QV_TEST_UPLOAD_STAGING");
    in.errormsg = 1;
    protect::upload(in);  // until killed
    return;
  }
  qvtest::Reply hang;
  // Holds the upload open, so the child cannot finish before it is killed.
  hang.neverAnswer = true;
  server.serve("/hang", std::move(hang));
  const QByteArray original(256 << 10, 'r');
  ASSERT_TRUE(qvtest::writeFile(folder + QStringLiteral("report.doc"), original));
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QV_TEST_UPLOAD_FILE", folder + QStringLiteral("report.doc"));
  environment.insert("QV_TEST_UPLOAD_URL", QString::fromStdString(server.url("/hang")));
  environment.insert("QV_TEST_UPLOAD_STAGING", staging);
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The filter must match this test's name exactly, or the child would not run the upload; it also
  // keeps the child from running the other tests.
  child.start(
      QCoreApplication::applicationFilePath(),
      {QStringLiteral("--gtest_filter=ProtectedUpload.AKillDuringTheUploadLeavesTheFileUnderItsName")});
  ASSERT_TRUE(child.waitForStarted(30000));
  // Waiting for the request makes sure the child has reached the sending stage before the folder
  // is checked and the process killed.
  ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(60)));
  expectFolder({{QStringLiteral("report.doc"), original}});  // while it runs
  child.kill();
  ASSERT_TRUE(child.waitForFinished(30000));
  // A child that had ended by itself would report NormalExit, and the folder check after it would
  // prove nothing about a kill.
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  expectFolder({{QStringLiteral("report.doc"), original}});
  EXPECT_EQ(server.requests()[0].body.find(std::string(original.constData(), 64)) != std::string::npos, true);
  server.releaseHeld();
}

TEST_F(ProtectedUpload, CancelledUploadLeavesTheFileAsItWas) {
  // 16 MiB keeps the upload busy long enough for the timer to find the dialog and press its
  // button.
  const QByteArray big(16 << 20, 'b');
  ASSERT_TRUE(qvtest::writeFile(folder + QStringLiteral("big.bin"), big));
  protect::UploadInput in = input(QStringLiteral("big.bin"));
  in.progress = 0;
  bool clicked = false;
  QTimer timer;
  timer.setInterval(2);
  // upload() does not return until it is over, so the click has to come from a timer served by the
  // event loop running meanwhile. The clicked flag limits it to one press, as the timer keeps
  // firing every 2 ms.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != QLatin1String("progressDialog") || !w->isVisible() || clicked) continue;
      if (auto* stop = w->findChild<QPushButton*>(QStringLiteral("203"))) {
        clicked = true;
        stop->click();
      }
    }
  });
  timer.start();
  const protect::UploadResult r = protect::upload(in);
  // Shows that the result below comes from pressing the button.
  EXPECT_TRUE(clicked);
  EXPECT_EQ(r.type, QV_RESULT_CANCELLED);
  expectFolder({{QStringLiteral("big.bin"), big}});
}
