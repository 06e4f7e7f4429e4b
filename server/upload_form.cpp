/*
 * Takes in a multipart body through two callbacks that share the list of parts, one open file and
 * a failure text. The header callback closes the previous file and starts a part; the data
 * callback adds to the last part, in memory or on disk. Returning false from either stops the
 * reading, and a failure text takes precedence over the general error.
 */
#include "server/upload_form.h"

#include "server/store.h"

#include <cstdio>
#include <memory>

namespace fs = std::filesystem;

namespace qvserver {

UploadForm::UploadForm(fs::path folder) : folder_(std::move(folder)) {}

UploadForm::~UploadForm() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

bool UploadForm::read(const httplib::ContentReader& reader, std::string* error) {
  std::error_code ec;
  // This is also false when the folder already exists, so a folder is not shared by two requests.
  if (!fs::create_directories(folder_, ec)) {
    *error = "cannot create the upload folder";
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> out(nullptr, &std::fclose);
  std::string failure;
  auto finishFile = [&] {
    // Closing writes out buffered bytes, so a full disk may show only here. release() keeps the
    // pointer from closing the file again.
    if (out && std::fclose(out.release()) != 0 && failure.empty()) failure = "cannot write an uploaded file";
  };
  const bool ok = reader(
      [&](const httplib::MultipartFormData& header) {
        finishFile();
        if (!failure.empty()) return false;
        if (parts_.size() >= kMaxFormParts) {
          failure = "too many parts";
          return false;
        }
        FormPart p{header.name, header.filename, {}, {}, 0};
        if (!p.filename.empty()) {
          // Named by the part's index, not by the name the client sent; "x" refuses an existing
          // file.
          p.file = folder_ / std::to_string(parts_.size());
          out.reset(std::fopen(p.file.c_str(), "wbx"));
          if (!out) {
            failure = "cannot write an uploaded file";
            return false;
          }
        }
        parts_.push_back(std::move(p));
        return true;
      },
      [&](const char* data, std::size_t n) {
        if (parts_.empty()) return false;
        FormPart& p = parts_.back();
        if (p.filename.empty()) {
          if (p.content.size() + n > kMaxFieldBytes) {
            failure = "field " + p.name.substr(0, 64) + " is too long";
            return false;
          }
          p.content.append(data, n);
          return true;
        }
        if (std::fwrite(data, 1, n, out.get()) != n) {
          failure = "cannot write an uploaded file";
          return false;
        }
        p.size += n;
        return true;
      });
  finishFile();
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  if (!ok) {
    *error = "malformed request";
    return false;
  }
  return true;
}

bool readPart(const FormPart& part, std::size_t max, std::string* out) {
  if (part.file.empty()) {
    if (part.content.size() > max) return false;
    *out = part.content;
    return true;
  }
  // The size is checked first, so an oversized file is not loaded.
  return part.size <= max && readWholeFile(part.file, out) && out->size() == part.size;
}

}  // namespace qvserver
