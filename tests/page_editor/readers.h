#pragma once
// Independent readers of what the editor writes: poppler's command-line
// tools, and a helper that locks a fixture PDF with a password.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace elvan_test {

// The paths are test folders of our own; quoted for the shell all the same.
inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// The value of one "Key: value" line of pdfinfo.
inline std::string pdfinfo_field(const std::filesystem::path& pdf, const std::string& key) {
  const std::string info = run_output("pdfinfo " + quoted(pdf) + " 2>/dev/null");
  const size_t at = info.find(key + ":");
  if (at == std::string::npos) return {};
  size_t start = info.find_first_not_of(' ', at + key.size() + 1);
  return info.substr(start, info.find('\n', start) - start);
}

// Every page rendered by pdftoppm at `dpi`, in page order (BGR).
inline std::vector<cv::Mat> poppler_pages(const std::filesystem::path& pdf, const std::filesystem::path& work,
                                          int dpi) {
  std::filesystem::create_directories(work);
  run_output("pdftoppm -r " + std::to_string(dpi) + " -png " + quoted(pdf) + " " + quoted(work / "p"));
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(work))
    if (e.path().extension() == ".png") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<cv::Mat> pages;
  for (const auto& f : files) pages.push_back(cv::imread(f.string(), cv::IMREAD_COLOR));
  return pages;
}

// Writes `source` again, locked with the user password "secret".
inline bool lock_with_password(const std::filesystem::path& source, const std::filesystem::path& target) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  bool ok = true;
  pdf_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, source.c_str());
    pdf_write_options opts = pdf_default_write_options;
    opts.do_encrypt = PDF_ENCRYPT_AES_256;
    std::snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "secret");
    std::snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "owner");
    opts.permissions = -1;
    pdf_save_document(ctx, doc, target.c_str(), &opts);
  }
  fz_always(ctx) { pdf_drop_document(ctx, doc); }
  fz_catch(ctx) { ok = false; }
  fz_drop_context(ctx);
  return ok;
}

}  // namespace elvan_test
