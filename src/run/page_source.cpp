#include "run/page_source.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <mupdf/fitz.h>
}

namespace elvan::run {

cv::Mat load_photo(const std::filesystem::path& file, int /*min_long_side*/, std::string& error) {
  cv::Mat img;
  try {
    img = cv::imread(file.string(), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    img.release();
  }
  if (img.empty()) error = "Image illisible : " + file.filename().string();
  return img;
}

struct PdfPages::Impl {
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;
  int pages = 0;
  ~Impl() {
    if (ctx) {
      fz_drop_document(ctx, doc);
      fz_drop_context(ctx);
    }
  }
};

PdfPages::PdfPages() : impl_(std::make_unique<Impl>()) {}
PdfPages::~PdfPages() = default;

bool PdfPages::open(const std::filesystem::path& file, std::string& error) {
  impl_ = std::make_unique<Impl>();
  impl_->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!impl_->ctx) {
    error = "Mémoire insuffisante pour ouvrir " + file.filename().string();
    return false;
  }
  fz_context* ctx = impl_->ctx;
  bool ok = true;
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    impl_->doc = fz_open_document(ctx, file.c_str());
    impl_->pages = fz_count_pages(ctx, impl_->doc);
  }
  fz_catch(ctx) { ok = false; }
  if (!ok) error = "PDF illisible : " + file.filename().string();
  return ok;
}

int PdfPages::count() const { return impl_->pages; }

cv::Mat PdfPages::render(int index, double dpi, std::string& error) {
  fz_context* ctx = impl_->ctx;
  cv::Mat out;
  if (!ctx || !impl_->doc || index < 0 || index >= impl_->pages) {
    error = "Page absente du PDF";
    return out;
  }
  fz_pixmap* pix = nullptr;
  fz_var(pix);
  fz_try(ctx) {
    const float s = static_cast<float>(dpi / 72.0);
    pix = fz_new_pixmap_from_page_number(ctx, impl_->doc, index, fz_scale(s, s), fz_device_rgb(ctx), 0);
    cv::Mat view(fz_pixmap_height(ctx, pix), fz_pixmap_width(ctx, pix), CV_8UC3, fz_pixmap_samples(ctx, pix),
                 static_cast<size_t>(fz_pixmap_stride(ctx, pix)));
    cv::cvtColor(view, out, cv::COLOR_RGB2BGR);
  }
  fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
  fz_catch(ctx) {
    out.release();
    error = "Page " + std::to_string(index + 1) + " du PDF illisible";
  }
  return out;
}

}  // namespace elvan::run
