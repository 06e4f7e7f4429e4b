#pragma once
// A multipart/form-data body read as it arrives: plain fields are kept in
// memory (small), file parts are written to files of a folder of their own
// for this request, so no whole body is ever held in memory. The folder and
// whatever is left in it are removed with the form.

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvserver {

inline constexpr std::size_t kMaxFieldBytes = 64 * 1024;
inline constexpr std::size_t kMaxFormParts = 2 * 10000 + 16;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string filename;        // as sent; empty for plain fields
  std::string content;         // plain fields
  std::filesystem::path file;  // file parts: where their bytes are
  std::uint64_t size = 0;      // file parts: their length
};

class UploadForm {
 public:
  // `folder` must not exist yet; it is created by read().
  explicit UploadForm(std::filesystem::path folder);
  ~UploadForm();
  UploadForm(const UploadForm&) = delete;
  UploadForm& operator=(const UploadForm&) = delete;

  // Reads the whole body. False with *error (a short text) when a part
  // breaks a limit, a file cannot be written or the body itself fails
  // (then GuardedHttpServer::refusal() tells whether it was a limit).
  bool read(const httplib::ContentReader& reader, std::string* error);

  const std::vector<FormPart>& parts() const { return parts_; }

 private:
  std::filesystem::path folder_;
  std::vector<FormPart> parts_;
};

// The bytes of a file part, when it has at most `max` of them.
bool readPart(const FormPart& part, std::size_t max, std::string* out);

}  // namespace qvserver
