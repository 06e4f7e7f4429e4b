/*
 * Runs a real server on the loopback address over a store in a temporary folder and checks what
 * clients can see of it. Most tests load a document's list, build a save request from the
 * identifiers and names in it, post it, and load the list again to compare. Requests that the HTTP
 * client library would not send, such as wrong lengths, chunked framing and pipelining, go out as
 * raw bytes over a socket. Refused requests are also checked on disk, by comparing a snapshot of
 * the temporary folder taken before with one taken after. The last two tests call the request
 * parser's functions directly, without a server.
 */
#include "server/demo_server.h"

#include "server/save_request.h"
#include "server/tests/loopback_socket.h"
#include "testsupport/temp_env.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The Content-Type header carries this value as it stands, while the delimiter lines in the body
// have two more dashes in front. No test content may contain such a delimiter, or it would end its
// part early.
const std::string kBoundary = "---------------------------7d52c138280a6a";

// One file of a load list, filled by load(). The url is absolute and starts with the server's base
// URL, which fetch() relies on.
struct Entry {
  std::string name, storedName, url, id;
  uint64_t size = 0;
  int indent = 0, locked = 0, updateSecurity = 0;
};

// One part of a multipart body. The file name alone decides how multipart() writes it, so a file
// part with an empty file name cannot be expressed.
struct Part {
  std::string name;
  std::string filename;  // empty: a plain field
  std::string content;
};

// The body the transfer engine sends for these parts.
std::string multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += "--" + kBoundary + "\r\n";
    if (p.filename.empty()) {
      body += "Content-Disposition: form-data; name=\"" + p.name + "\"\r\n\r\n" + p.content + "\r\n";
    } else {
      // Names go into the header without any escaping, so a double quote in a part's name or file
      // name would break the header.
      body += "Content-Disposition: form-data; name=\"" + p.name + "\"; filename=\"" + p.filename + "\"\r\n";
      body += "Content-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
    }
  }
  // The closing delimiter line is kBoundary.size() + 6 bytes long: two dashes before, two after
  // and the line end. The malformed-request test cuts bodies by this length.
  return body + "--" + kBoundary + "--\r\n";
}

// One file to upload. saveParts() announces uploadName in a plain field and sends the content in a
// part whose file name ends in the same name, unless filename is set to make the two disagree.
struct Attachment {
  std::string uploadName;  // uploadFiles[i]
  std::string content;
  std::string filename = {};  // multipart file name; default: a work folder path
};

// The parts of a save request as the attachment control builds them.
std::vector<Part> saveParts(const std::string& info, const std::vector<Attachment>& files) {
  // Just text in front of the file names, as a client would send its local paths. The folder is
  // never created or read here.
  const std::string work = "/home/user/tmp/Attach20261218100000000/";
  // The count and the uploadFiles list include the info file, so the two numberings are shifted by
  // one. With a single attachment new.txt, sizeofUploadFiles is 2, uploadFiles[0] is the info
  // file, uploadFiles[1] is new.txt, and the content of new.txt travels in attach[0].
  std::vector<Part> parts = {{"sizeofUploadFiles", "", std::to_string(files.size() + 1)},
                             {"dir", "", "cache"},
                             {"uploadFiles[0]", "", "QvAttachFiles5.info"}};
  for (std::size_t i = 0; i < files.size(); ++i)
    parts.push_back({"uploadFiles[" + std::to_string(i + 1) + "]", "", files[i].uploadName});
  parts.push_back({"infofile", work + "QvAttachFiles5.info", info});
  for (std::size_t i = 0; i < files.size(); ++i)
    parts.push_back({"attach[" + std::to_string(i) + "]",
                     files[i].filename.empty() ? work + files[i].uploadName : files[i].filename,
                     files[i].content});
  return parts;
}

// Every file under a folder with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Folders get an entry with empty content, so comparing two snapshots also shows a folder that
  // was added or left behind. A snapshot's size therefore counts folders as well as files.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string content;
    if (e.is_regular_file()) qvserver::readWholeFile(e.path(), &content);
    out[e.path().string()] = content;
  }
  return out;
}

using servertest::connectTo;

// Sends raw bytes on a new connection (from a thread of its own, so the
// answer is read while the server may still refuse the rest) and returns
// everything the server answers until it closes.
std::string rawConversation(int port, const std::string& bytes) {
  const int fd = connectTo(port);
  // The text comes back in place of an answer, so the caller's comparison fails and prints the
  // cause.
  if (fd < 0) return "no connection";
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < bytes.size();) {
      // send() may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a write to a
      // connection the server has closed into an error return; without it SIGPIPE would end the
      // whole test process.
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    // Ends the sending direction alone, so the answer can still be read. A server waiting for more
    // bytes than were sent learns here that none will come.
    shutdown(fd, SHUT_WR);
  });
  std::string answer;
  char buf[4096];
  // Stops at an orderly close and at an error alike, and keeps what arrived until then.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, std::size_t(n));
  // The thread uses bytes and fd by reference, so it must end before the descriptor is closed and
  // the function returns.
  sender.join();
  close(fd);
  return answer;
}

// The status line of the first answer.
std::string rawExchange(int port, const std::string& bytes) {
  const std::string answer = rawConversation(port, bytes);
  // Without a line end find() gives npos and the whole text is returned, so "no connection"
  // reaches the caller unchanged.
  return answer.substr(0, answer.find("\r\n"));
}

// Frames a body for chunked transfer: each chunk has its size in hexadecimal on a line before it,
// and a chunk of size 0 ends the body. Five bytes in chunks of two become sizes 2, 2, 1 and 0. The
// chunk size must be above zero, or the loop would not advance.
std::string chunked(const std::string& body, std::size_t chunk) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::size_t n = std::min(chunk, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The fixture gives each test its own temporary folder and running server. Members are destroyed
// in reverse order, so the client goes first, then the server, and the folder under the store
// last.
class DemoServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Also called by tests that restart the server or need other limits. They reset server_ first,
  // because the new server opens the same folder and must not run beside the old one.
  void start(qvserver::HttpLimits limits = {}, qvserver::ProtectedUploadPolicy policy = {}) {
    server_ = std::make_unique<qvserver::DemoServer>(
        qvserver::ServerOptions{"127.0.0.1", 0, root(), 1, {}, limits, std::move(policy)});
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    // Built after start(), when port() tells where the server listens. A restart needs a new
    // client for the same reason.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  fs::path root() const { return fs::path(env.path().toStdString()) / "store"; }

  // Reads a document's list into entries in the order the server sends them. Checks are EXPECT and
  // not ASSERT because a fatal assertion needs a function that returns void.
  std::vector<Entry> load(const std::string& doc) {
    auto res = client_->Get(("/attach?doc=" + doc + "&ks_version=0").c_str());
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = res->body.find('\n', pos)) != std::string::npos; pos = nl + 1)
      lines.push_back(res->body.substr(pos, nl - pos));
    // After the loop pos stands just behind the last line feed, so it equals the body size when
    // the body is empty or ends in a line feed.
    EXPECT_EQ(pos, res->body.size()) << "text after the last line feed";
    EXPECT_EQ(lines.size() % 5, 0u);
    std::vector<Entry> out;
    for (std::size_t i = 0; i + 4 < lines.size(); i += 5) {
      // The five lines of a file are name, stored name, size, URL and attributes. The size comes
      // before the URL there but after it in Entry, hence the swapped indexes.
      Entry e{lines[i], lines[i + 1], lines[i + 3], {}, std::stoull(lines[i + 2])};
      std::vector<std::string> attrs;
      std::stringstream s(lines[i + 4]);
      // The fifth line holds four values separated by commas: "12,0,0,3" gives identifier 12,
      // indent 0, not locked and update security 3. With fewer values at() throws, which fails the
      // test instead of reading past the end.
      for (std::string a; std::getline(s, a, ',');) attrs.push_back(a);
      EXPECT_EQ(attrs.size(), 4u);
      e.id = attrs.at(0);
      e.indent = std::stoi(attrs.at(1));
      e.locked = std::stoi(attrs.at(2));
      e.updateSecurity = std::stoi(attrs.at(3));
      out.push_back(e);
    }
    return out;
  }

  // The content behind a load list URL, fetched as the control does.
  std::string fetch(const std::string& url, const std::string& extra = "&ks_version=0") {
    // The client is already bound to the server's address and takes a path, so the base URL is
    // checked and cut off. The extra text starts with "&" because the list's URLs already have a
    // query.
    const std::string prefix = server_->baseUrl();
    EXPECT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
    auto res = client_->Get((url.substr(prefix.size()) + extra).c_str());
    EXPECT_TRUE(res && res->status == 200);
    return res ? res->body : std::string();
  }

  // Sends a save request. The default type names kBoundary, so it fits bodies made by multipart();
  // a test that wants a mismatch passes its own type.
  httplib::Result post(const std::string& body, const std::string& doc = "demo",
                       const std::string& type = "multipart/form-data; boundary=" + kBoundary) {
    return client_->Post(("/attach?doc=" + doc).c_str(), body, type.c_str());
  }

  qvtest::TempEnv env;
  std::unique_ptr<qvserver::DemoServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DemoServerTest, ServesTheSampleStore) {
  const auto demo = load("demo");
  ASSERT_EQ(demo.size(), 4u);
  EXPECT_EQ(demo[0].name, "readme.txt");
  // The name is compared byte for byte as UTF-8, so any conversion on the way through the list
  // would show.
  EXPECT_EQ(demo[2].name, "\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8.txt");
  EXPECT_EQ(demo[2].updateSecurity, 3);
  for (const Entry& e : demo) {
    SCOPED_TRACE(e.name);
    const std::string content = fetch(e.url);
    EXPECT_EQ(content.size(), e.size);
    // The raw flag and another ks_version must not change the bytes; what raw does to the headers
    // is checked below.
    EXPECT_EQ(fetch(e.url, "&raw=1&ks_version=2"), content);
  }
  auto raw = client_->Get((demo[0].url.substr(server_->baseUrl().size()) + "&raw=1").c_str());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(raw->get_header_value("Content-Disposition"), "attachment; filename*=UTF-8''readme.txt");

  // A well-formed identifier of a document that does not exist yet is an empty list and not an
  // error, which lets a first save create the document.
  EXPECT_TRUE(load("new-document").empty());
  for (const char* path :
       {"/attach?doc=../demo", "/attach", "/attach/file?doc=demo&id=abc", "/attach/file?doc=demo"}) {
    SCOPED_TRACE(path);
    auto res = client_->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  // The identifier is well formed but belongs to no file, so the answer is 404, unlike the 400 for
  // "abc" above.
  auto missing = client_->Get("/attach/file?doc=demo&id=999999");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(DemoServerTest, SaveAppliesNewChangedDeletedRenamedAndReorderedFiles) {
  const auto before = load("demo");
  ASSERT_EQ(before.size(), 4u);
  const Entry& readme = before[0];
  const Entry& agenda = before[1];
  const Entry& estimate = before[2];
  const Entry& budget = before[3];
  const fs::path readmeBlobs = root() / "documents" / "demo" / "files";
  // Counts the contents before the save, to show afterwards that replaced and deleted ones were
  // removed from the folder.
  const auto blobsBefore = snapshot(readmeBlobs).size();

  // budget first (update security 3), then a new file, the estimate with a
  // new content, the agenda renamed; the readme deleted.
  const std::string info = budget.id + "\tbudget.csv\t\t3\r\n" + "\tnew.txt\t0\t2\r\n" + estimate.id + "\t" +
                           estimate.name + "\t1\t3\r\n" + agenda.id + "\tplan.txt\t1\t2\r\n" + readme.id +
                           "\treadme.txt\t2\r\n";
  // Uploads follow for the two lines that bring content: the new file and the estimate, the latter
  // under its stored name. The agenda has marker 1 as well but no upload, which makes it a mere
  // rename. The budget's empty marker keeps its content while its place and update security are
  // still taken over.
  auto res =
      post(multipart(saveParts(info, {{"new.txt", "fresh bytes"}, {estimate.storedName, "new estimate"}})));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;

  const auto after = load("demo");
  // Four files, one added and one deleted, leave four. The info file names every stored file, so
  // the new order is the order of its lines.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].id, budget.id);
  EXPECT_EQ(after[0].updateSecurity, 3);
  EXPECT_EQ(after[1].name, "new.txt");
  EXPECT_EQ(after[1].storedName, "new.txt");
  EXPECT_EQ(after[1].updateSecurity, 2);
  EXPECT_EQ(fetch(after[1].url), "fresh bytes");
  EXPECT_EQ(after[1].size, 11u);
  EXPECT_EQ(after[2].id, estimate.id);
  EXPECT_EQ(fetch(after[2].url), "new estimate");
  EXPECT_EQ(after[3].id, agenda.id);
  EXPECT_EQ(after[3].name, "plan.txt");
  // A rename without new content changes the display name alone; the stored name stays as it was.
  EXPECT_EQ(after[3].storedName, "agenda.txt");
  // The URL from the first list still works because the rename kept the identifier.
  EXPECT_EQ(fetch(after[3].url), fetch(agenda.url));
  EXPECT_EQ(snapshot(readmeBlobs).size(), blobsBefore);  // one added, two replaced or removed

  // A partial list keeps the stored order; a file of another document is
  // copied in at the end; a repeated deletion is already done.
  const auto library = load("library");
  ASSERT_FALSE(library.empty());
  // Three lines: a rename, a file identifier of the library with an empty marker, which asks for a
  // copy, and the deletion of the readme that the first save already removed.
  const std::string info2 = agenda.id + "\tplan2.txt\t1\r\n" + library[0].id + "\t" + library[0].name +
                            "\t\r\n" + readme.id + "\treadme.txt\t2\r\n";
  res = post(multipart(saveParts(info2, {})));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  const auto again = load("demo");
  // The three files the list leaves out keep places 0 to 2, the renamed agenda stays at 3 and the
  // copy lands at 4.
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[3].name, "plan2.txt");
  EXPECT_EQ(again[4].name, library[0].name);
  // The copy gets an identifier of its own, since identifiers are unique across the store and the
  // library keeps its file.
  EXPECT_NE(again[4].id, library[0].id);
  EXPECT_EQ(fetch(again[4].url), fetch(library[0].url));
  EXPECT_EQ(load("library").size(), library.size());

  // An unchanged list sends no files and changes nothing; the store keeps
  // its state over a restart.
  res = post(multipart({{"sizeofUploadFiles", "", "0"}, {"dir", "", ""}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  server_.reset();
  start();
  const auto restarted = load("demo");
  ASSERT_EQ(restarted.size(), 5u);
  EXPECT_EQ(restarted[3].name, "plan2.txt");
}

// The upload of a changed line carries the work copy's name: the stored
// name, or the new name after a rename. A renamed file whose old name a new
// file takes keeps its content.
TEST_F(DemoServerTest, ChangedContentUnderANewNameAndANewFileUnderTheOldOne) {
  const auto before = load("demo");
  ASSERT_EQ(before.size(), 4u);
  const Entry& readme = before[0];
  const Entry& agenda = before[1];
  const std::string readmeContent = fetch(readme.url);
  // An upload named readme.txt could fit two lines: the first, whose stored name is readme.txt,
  // and the last, which adds a new readme.txt. It has to go to the new file, and the first line
  // then counts as a rename. The upload plan.txt belongs to the agenda under its new name.
  const std::string info =
      readme.id + "\tnotes.txt\t1\r\n" + agenda.id + "\tplan.txt\t1\r\n" + "\treadme.txt\t0\r\n";
  auto res = post(multipart(saveParts(info, {{"plan.txt", "the new plan"}, {"readme.txt", "a new readme"}})));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const auto after = load("demo");
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0].id, readme.id);
  EXPECT_EQ(after[0].name, "notes.txt");
  EXPECT_EQ(fetch(after[0].url), readmeContent);
  EXPECT_EQ(after[1].id, agenda.id);
  EXPECT_EQ(after[1].name, "plan.txt");
  // Here the stored name follows the rename because new content came with it, unlike in the rename
  // without an upload in the test before.
  EXPECT_EQ(after[1].storedName, "plan.txt");
  EXPECT_EQ(fetch(after[1].url), "the new plan");
  // The list is partial, so the two files it leaves out stay at 2 and 3 and the new file goes
  // behind them, although it is on the third line.
  EXPECT_EQ(after[4].name, "readme.txt");
  EXPECT_EQ(fetch(after[4].url), "a new readme");
}

// A file added, renamed and deleted again before a save is reported as a
// changed line without an identifier and without a file: nothing to store.
TEST_F(DemoServerTest, AChangedLineWithoutIdentifierIsAFileThatWasNeverStored) {
  const auto before = load("demo");
  ASSERT_EQ(before.size(), 4u);
  std::string info;
  // All four stored files are listed backwards with an empty marker, so the line added below is
  // the only one that names no stored file.
  for (auto it = before.rbegin(); it != before.rend(); ++it) info += it->id + "\t" + it->name + "\t\t2\r\n";
  info += "\trenamed.txt\t1\t1\r\n";
  auto res = post(multipart(saveParts(info, {})));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  const auto after = load("demo");
  ASSERT_EQ(after.size(), 4u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    // The reversed order was taken over, so entry 0 is the former entry 3. The extra line neither
    // took a place nor stopped the rest of the save.
    EXPECT_EQ(after[i].id, before[3 - i].id);
    EXPECT_EQ(after[i].updateSecurity, 2);
  }
  // The same kind of line alone, this time without an update security field: the save succeeds and
  // the list stays as it is.
  res = post(multipart(saveParts("\tx.txt\t1\r\n", {})));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(load("demo").size(), 4u);
}

TEST_F(DemoServerTest, MalformedSaveRequestsAreRejectedAndWriteNothing) {
  const auto demo = load("demo");
  ASSERT_EQ(demo.size(), 4u);
  const std::string id = demo[1].id;
  const std::string okInfo = "\tnew.txt\t0\r\n";
  // These helpers take the parts by value and return the changed copy, so each case starts from
  // the same good request.
  auto replace = [](std::vector<Part> parts, const std::string& name, const std::string& value) {
    for (Part& p : parts)
      if (p.name == name) p.content = value;
    return parts;
  };
  auto without = [](std::vector<Part> parts, const std::string& name) {
    std::erase_if(parts, [&](const Part& p) { return p.name == name; });
    return parts;
  };
  auto with = [](std::vector<Part> parts, Part extra) {
    // Goes in behind the first part, so the list must hold at least one. The extra part thus comes
    // before the files and not after them.
    parts.insert(parts.begin() + 1, std::move(extra));
    return parts;
  };
  const auto good = saveParts(okInfo, {{"new.txt", "x"}});
  // Grows by whole lines until it is over the limit, so the text is too long by at most one line.
  std::string big;
  while (big.size() <= qvserver::kMaxInfoFileBytes) big += id + "\tname\t\r\n";

  struct Case {
    const char* name;
    std::vector<Part> parts;
  };
  // Each case departs from a request that would be accepted. The good request has one attachment
  // and so a sizeofUploadFiles of 2, which makes 3 and 1 the nearest wrong counts.
  const std::vector<Case> cases = {
      {"path traversal in uploadFiles",
       saveParts(okInfo, {{"../../evil.txt", "x", "/home/user/tmp/Attach1/../../evil.txt"}})},
      {"a file name that is a parent folder", saveParts(okInfo, {{"..", "x", "/home/user/tmp/.."}})},
      {"a file name that is not its uploadFiles name",
       saveParts(okInfo, {{"new.txt", "x", "/tmp/other.txt"}})},
      {"oversized info file", saveParts(big, {})},
      {"info file line without CR LF", saveParts("\tnew.txt\t0\n", {{"new.txt", "x"}})},
      {"info file without its last line end", saveParts("\tnew.txt\t0", {{"new.txt", "x"}})},
      {"info file line with two fields", saveParts("\tnew.txt\r\n", {{"new.txt", "x"}})},
      {"info file line with five fields", saveParts("\tnew.txt\t0\t1\t1\r\n", {{"new.txt", "x"}})},
      {"unknown change marker", saveParts(id + "\tx\t7\r\n", {})},
      {"new file with an id", saveParts(id + "\tnew.txt\t0\r\n", {{"new.txt", "x"}})},
      {"file id that is not a number", saveParts("abc\tx\t1\r\n", {})},
      {"unknown file id", saveParts("424242\tx\t\r\n", {})},
      {"the same id twice", saveParts(id + "\ta\t1\r\n" + id + "\tb\t1\r\n", {})},
      {"info file that is not UTF-8", saveParts("\tnew\xFF.txt\t0\r\n", {{"new.txt", "x"}})},
      {"control character in a name", saveParts("\tnew\x01.txt\t0\r\n", {{"new.txt", "x"}})},
      {"update security out of range", saveParts(id + "\tx\t1\t9\r\n", {})},
      {"deletion with update security", saveParts(id + "\tx\t2\t1\r\n", {})},
      {"new file without its file", saveParts(okInfo, {})},
      {"a file the info file does not list", saveParts(okInfo, {{"new.txt", "x"}, {"more.txt", "y"}})},
      {"sizeofUploadFiles larger than the files", replace(good, "sizeofUploadFiles", "3")},
      {"sizeofUploadFiles smaller than the files", replace(good, "sizeofUploadFiles", "1")},
      {"sizeofUploadFiles not a number", replace(good, "sizeofUploadFiles", "two")},
      {"sizeofUploadFiles missing", without(good, "sizeofUploadFiles")},
      {"uploadFiles[0] not the info file", replace(good, "uploadFiles[0]", "other.info")},
      {"an unexpected field", with(good, {"hack", "", "1"})},
      {"a field twice", with(good, {"dir", "", "again"})},
      {"a file in a plain field", with(without(good, "dir"), {"dir", "/tmp/dir", "x"})},
  };
  // Covers the whole temporary folder and not just the documents, so an upload left behind by a
  // refused request would show too.
  const auto before = snapshot(fs::path(env.path().toStdString()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(multipart(c.parts));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    EXPECT_FALSE(res->body.empty());
    // The message must stay short even when the request is large, as with the oversized info file.
    EXPECT_LT(res->body.size(), 260u);
  }
  {
    SCOPED_TRACE("not multipart");
    auto res = post("sizeofUploadFiles=0", "demo", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  {
    SCOPED_TRACE("body without its closing boundary");
    std::string body = multipart(good);
    // Cuts the closing delimiter line of kBoundary.size() + 6 bytes and the two bytes of line end
    // before it, so the body stops right after the last content.
    body.resize(body.size() - kBoundary.size() - 8);
    auto res = post(body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "malformed request\n");
  }
  const std::string body = multipart(good);
  // With 40 bytes too few the declared body ends inside the closing delimiter line. With 40 too
  // many the server waits for bytes that never come, until rawConversation() ends the sending
  // direction.
  for (const long delta : {-40L, 40L}) {
    SCOPED_TRACE(delta < 0 ? "Content-Length below the body" : "Content-Length above the body");
    const std::string request =
        "POST /attach?doc=demo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "multipart/form-data; boundary=" +
        kBoundary + "\r\nContent-Length: " + std::to_string(long(body.size()) + delta) +
        "\r\nConnection: close\r\n\r\n" + body;
    EXPECT_EQ(rawExchange(server_->port(), request), "HTTP/1.1 400 Bad Request");
  }
  {
    SCOPED_TRACE("bad document id");
    auto res = post(body, "..");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  // One comparison after all the cases, which also covers the good body posted to a bad document
  // identifier.
  EXPECT_EQ(snapshot(fs::path(env.path().toStdString())), before);
  EXPECT_EQ(load("demo").size(), 4u);
}

TEST_F(DemoServerTest, BodyLoadAndSave) {
  auto res = client_->Get("/body?doc=demo");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/rtf");
  EXPECT_EQ(res->body.compare(0, 5, "{\\rtf"), 0);
  // A document without a body answers 200 with empty plain text, so the type tells a client that
  // there is no RTF to load.
  res = client_->Get("/body?doc=fresh");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(res->body.empty());

  const std::string work = "/home/user/tmp/body20261218100000000/";
  // Two plain fields announce the file names, and the file parts must then carry those names at
  // the end of their paths. The cases below change parts by position, so the order matters: index
  // 3 is the RTF file and the text file comes last.
  auto bodyParts = [&](const std::string& rtf, const std::string& text) {
    return std::vector<Part>{{"body.rtf", "", "body.rtf"},
                             {"body.txt", "", "body.txt"},
                             {"name", "", "Minutes"},
                             {"rtfbody", work + "body.rtf", rtf},
                             {"plainbody", work + "body.txt", text}};
  };
  auto postBody = [&](const std::vector<Part>& parts, const std::string& doc) {
    return client_->Post(("/body?doc=" + doc).c_str(), multipart(parts),
                         ("multipart/form-data; boundary=" + kBoundary).c_str());
  };
  const std::string rtf = "{\\rtf1\\ansi Hello \\'e9t\\'e9\\par}";
  res = postBody(bodyParts(rtf, "Hello \xC3\xA9t\xC3\xA9\r\n"), "fresh");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  res = client_->Get("/body?doc=fresh");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, rtf);
  // The answer to a load was just compared with the RTF alone, so the name is read from the store
  // itself.
  EXPECT_EQ(server_->store().body("fresh")->name, "Minutes");

  auto renamed = bodyParts(rtf, "x");
  renamed[3].filename = work + "other.rtf";
  auto extra = bodyParts(rtf, "x");
  extra.push_back({"attach[0]", work + "a.txt", "a"});
  auto noText = bodyParts(rtf, "x");
  noText.pop_back();
  const std::vector<std::pair<const char*, std::vector<Part>>> cases = {
      {"RTF that is not RTF", bodyParts("plain", "x")},
      {"text that is not UTF-8", bodyParts(rtf, "\xFF")},
      {"a file of another name", renamed},
      {"an unexpected field", extra},
      {"without the text", noText},
  };
  // The document already has a body by now, so the comparison also shows that a refused save does
  // not replace it.
  const auto before = snapshot(fs::path(env.path().toStdString()));
  for (const auto& [name, parts] : cases) {
    SCOPED_TRACE(name);
    res = postBody(parts, "fresh");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
  }
  EXPECT_EQ(snapshot(fs::path(env.path().toStdString())), before);
}

// The body ceiling holds whatever the framing: a body above it is refused
// with 413 and nothing is stored, a body below it is saved.
TEST_F(DemoServerTest, BodyCeilingHoldsForChunkedAndSizedBodies) {
  constexpr std::size_t kCeiling = 1024 * 1024;
  // SetUp() has started a server with the default limits; it must be gone before another opens the
  // same store.
  server_.reset();
  qvserver::HttpLimits limits;
  limits.maxBodyBytes = kCeiling;
  start(limits);
  const fs::path all = fs::path(env.path().toStdString());
  const auto before = snapshot(all);
  // The request is somewhat larger than size because of the multipart framing. The sizes used,
  // twice and half the ceiling, are far enough from it for this not to matter.
  auto saveOf = [](std::size_t size) {
    return multipart(saveParts("\tbig.bin\t0\r\n", {{"big.bin", std::string(size, 'x')}}));
  };
  // Builds the same request in either framing. The chunked one declares no total, and each 64 KiB
  // chunk is far below the 1 MiB ceiling, so the excess shows only in the sum of the chunks.
  auto request = [&](const std::string& body, bool chunkedFraming) {
    return "POST /attach?doc=demo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
           "boundary=" +
           kBoundary + "\r\n" +
           (chunkedFraming ? "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 64 * 1024)
                           : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  for (const bool isChunked : {true, false}) {
    SCOPED_TRACE(isChunked ? "chunked" : "Content-Length");
    EXPECT_EQ(rawExchange(server_->port(), request(saveOf(2 * kCeiling), isChunked)),
              "HTTP/1.1 413 Payload Too Large");
  }
  EXPECT_EQ(snapshot(all), before);
  EXPECT_EQ(load("demo").size(), 4u);
  // The same chunked framing below the ceiling is saved, so the refusals above were due to size
  // and not to framing.
  EXPECT_EQ(rawExchange(server_->port(), request(saveOf(kCeiling / 2), true)), "HTTP/1.1 200 OK");
  EXPECT_EQ(load("demo").size(), 5u);
}

// Clients that send their header a byte at a time hold no worker for long:
// another client is served at once, and the slow ones are dropped after the
// header deadline.
TEST_F(DemoServerTest, SlowClientsDoNotStallOthers) {
  server_.reset();
  qvserver::HttpLimits limits;
  limits.headerSeconds = 1;
  start(limits);
  constexpr int kSlow = 15;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) slow.push_back(connectTo(server_->port()));
  // At one byte every 150 ms these 50 bytes take about 7.5 seconds, well past the header deadline
  // of one second, so no slow client ever completes its request.
  const std::string header = "GET /attach?doc=demo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (std::size_t at = 0; !stop && at < header.size(); ++at) {
      // Once the server has dropped a connection, sending fails without a signal, and the result
      // is ignored so that the others go on receiving their bytes.
      for (int fd : slow) send(fd, header.data() + at, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  httplib::Client other("127.0.0.1", server_->port());
  // The short timeouts are the actual check: if the slow clients held the server up, this request
  // would fail instead of being answered late.
  other.set_connection_timeout(1, 0);
  other.set_read_timeout(1, 0);
  auto res = other.Get("/attach?doc=demo");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Each slow client is answered 408 or closed, long before its header ends.
  for (int fd : slow) {
    // Bounds the wait for each connection. A timeout makes recv() return -1, so the check for 0
    // below accepts nothing but an orderly close by the server.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    char buf[512];
    ssize_t n = 0;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, std::size_t(n));
    EXPECT_EQ(n, 0) << "still open";
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 408", 0) == 0) << answer;
  }
  stop = true;
  // The thread must end before the descriptors are closed, or it could write to a number that has
  // since been given to another connection.
  trickle.join();
  for (int fd : slow) close(fd);
}

TEST_F(DemoServerTest, PipelinedRequestsAndConflictingLengths) {
  const std::string get = "GET /attach?doc=demo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Asks the server to close after its answer, which ends the reading in rawConversation(). The
  // two requests before it leave the connection open.
  const std::string last = "GET /body?doc=demo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string answers = rawConversation(server_->port(), get + get + last);
  std::size_t count = 0;
  // Stepping one character past each hit keeps find() from returning the same one again.
  for (std::size_t at = 0; (at = answers.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_NE(answers.find("{\\rtf"), std::string::npos);

  // A save that changes nothing, so the accepted request below has no effect on the document.
  const std::string body = multipart({{"sizeofUploadFiles", "", "0"}, {"dir", "", ""}});
  auto post = [&](const std::string& lengths) {
    return "POST /attach?doc=demo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
           "boundary=" +
           kBoundary + "\r\n" + lengths + "Connection: close\r\n\r\n" + body;
  };
  const std::string n = std::to_string(body.size());
  // Two different lengths leave the end of the body open and must be refused; the same length
  // given twice is unambiguous and is accepted.
  EXPECT_EQ(rawExchange(server_->port(), post("Content-Length: " + n + "\r\nContent-Length: 7\r\n")),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(rawExchange(server_->port(), post("Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n")),
            "HTTP/1.1 200 OK");
}

// Each document has its own lock: while one is held (a save of it being
// applied), saves and loads of another go through, and the held one waits.
TEST_F(DemoServerTest, DocumentsAreLockedOneByOne) {
  // Documents share 256 locks by hash, so a name may fall on the lock of "demo". Names are tried
  // until one has another lock; otherwise the save below would wait for the lock this test holds.
  std::string other;
  for (int i = 0;
       other.empty() || &server_->store().documentMutex(other) == &server_->store().documentMutex("demo");
       ++i)
    other = "other" + std::to_string(i);
  // Stands in for a save of "demo" in progress: requests to that document now wait until it is
  // released.
  std::unique_lock held(server_->store().documentMutex("demo"));
  auto res = post(multipart(saveParts("\tnew.txt\t0\r\n", {{"new.txt", "12345"}})), other);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  const auto list = load(other);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].size, 5u);  // from the index, not a look at the file

  std::atomic<bool> done{false};
  std::thread waiting([&] {
    httplib::Client c("127.0.0.1", server_->port());
    auto r = c.Get("/attach?doc=demo");
    done = r && r->status == 200;
  });
  // Gives the request time to reach the lock. That it is still unanswered shows it waits there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  // Must come before the join, since the thread cannot finish while its request waits for this
  // lock.
  held.unlock();
  waiting.join();
  EXPECT_TRUE(done);
}

// Copy lines find their file through the store's index, which follows
// every commit and is rebuilt at start.
TEST_F(DemoServerTest, CopyLinesFollowTheFileIndex) {
  const auto library = load("library");
  ASSERT_EQ(library.size(), 2u);
  // An empty marker with the identifier of another document's file asks for a copy, so no content
  // is uploaded. The target document need not exist yet.
  auto copyInto = [&](const std::string& doc, const Entry& e) {
    return post(multipart(saveParts(e.id + "\t" + e.name + "\t\r\n", {})), doc);
  };
  auto res = copyInto("copy1", library[0]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // The library drops its first file: it can no longer be copied.
  res = post(multipart(saveParts(library[0].id + "\t" + library[0].name + "\t2\r\n", {})), "library");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // The identifier is well formed and was valid a moment ago, but the commit took it out of the
  // index, so the line is refused like any unknown identifier.
  res = copyInto("copy2", library[0]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // The copy made before is a file of its own, found after a restart.
  server_.reset();
  start();
  const auto copy1 = load("copy1");
  ASSERT_EQ(copy1.size(), 1u);
  // The copy is itself copied by its own identifier, which the restarted server can know only from
  // what it read back from disk.
  res = copyInto("copy3", copy1[0]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  ASSERT_EQ(load("copy3").size(), 1u);
  EXPECT_EQ(fetch(load("copy3")[0].url), fetch(copy1[0].url));
}

// Random info files built from good and bad fields: the parser answers
// every one, and what it accepts is well formed.
TEST(SaveRequest, InfoFileParserTakesRandomInput) {
  const char* ids[] = {"", "12", "a", "007"};
  const char* names[] = {"name.txt", "", "\xFF", "\xC3\xA9.txt", "a\x01"};
  const char* markers[] = {"", "0", "1", "2", "3"};
  const char* extras[] = {"", "\t1", "\t9", "\t1\t1"};
  // The good line end is listed three times so that it is picked in three of five cases; otherwise
  // too few texts of several lines would be accepted.
  const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", ""};
  // A fixed start value gives the same texts in every run, so a failure can be repeated.
  uint32_t seed = 99;
  auto pick = [&seed](const auto& table) {
    // The unsigned product wraps around at 32 bits, which is well defined. The index is taken from
    // the upper half because the low bits of such a generator repeat after a short period.
    seed = seed * 1103515245u + 12345u;
    return table[(seed >> 16) % std::size(table)];
  };
  int accepted = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string info;
    const int n = int(round % 5);
    for (int i = 0; i < n; ++i)
      info += std::string(pick(ids)) + "\t" + pick(names) + "\t" + pick(markers) + pick(extras) + pick(ends);
    std::string error;
    const auto lines = qvserver::parseInfoFile(info, &error);
    // A refusal must come with a message, as the caller has nothing else to answer with.
    if (!lines) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++accepted;
    for (const auto& l : *lines) {
      EXPECT_TRUE(l.marker == "" || l.marker == "0" || l.marker == "1" || l.marker == "2");
      // A line without an identifier is a new file or one that was never stored, so an empty
      // marker or a deletion makes no sense there. A line with an identifier can in turn not be
      // new.
      if (l.fileId.empty()) {
        EXPECT_TRUE(l.marker == "0" || l.marker == "1");
      } else {
        EXPECT_NE(l.marker, "0");
      }
      EXPECT_TRUE(qvserver::validUtf8(l.name));
      EXPECT_FALSE(l.name.empty());
      if (l.updateSecurity) {
        EXPECT_LE(*l.updateSecurity, 3);
      }
    }
  }
  // One round in five has no lines, which makes 1000 empty texts. Even if all of them are
  // accepted, the bound still demands accepted texts with lines, so the checks in the loop cannot
  // pass unused.
  EXPECT_GT(accepted, 1000);
}

TEST(SaveRequest, NamesAndText) {
  // Both kinds of slash separate components, whatever the platform the server runs on, because the
  // path comes from the client.
  EXPECT_EQ(qvserver::lastComponent("C:\\work\\a.txt"), "a.txt");
  EXPECT_EQ(qvserver::lastComponent("/tmp/x/../b.txt"), "b.txt");
  EXPECT_EQ(qvserver::lastComponent("plain"), "plain");
  // Each character that is not allowed becomes one underscore, so the length stays the same: the
  // seven from the asterisk to the backslash give seven underscores.
  EXPECT_EQ(qvserver::safeName("a:b/c*?\"<>|\\.txt"), "a_b_c_______.txt");
  EXPECT_TRUE(qvserver::validUtf8("\xE8\xA6\x8B"));
  // The same character without its last byte: a sequence cut short by the end of the text is
  // refused.
  EXPECT_FALSE(qvserver::validUtf8("\xE8\xA6"));
  EXPECT_FALSE(qvserver::validUtf8("\xC0\xAF"));      // overlong "/"
  EXPECT_FALSE(qvserver::validUtf8("\xED\xA0\x80"));  // surrogate
}

}  // namespace
