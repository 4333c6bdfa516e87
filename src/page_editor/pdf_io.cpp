/*
 * Turns PDF pages into pixel images with MuPDF, writes such images as PNG page files, and builds a
 * new PDF out of page files. Reading goes open(), then count() and render(); before a successful
 * open the count is 0 and render() refuses each index. Writing pulls one JPEG at a time from a
 * callback into an in-memory PDF and touches the target file once, after the last page, which is
 * why a cancelled or failed save leaves it alone.
 */
#include "page_editor/pdf_io.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "common/image_pdf.h"
#include "page_editor/page_files.h"
#include "page_editor/page_image.h"

#include <png.h>
#include <zlib.h>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace elvan::page_editor {

namespace {

struct Context {
  // Null when MuPDF cannot allocate, so open() and render() test it before use.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  ~Context() {
    if (ctx) fz_drop_context(ctx);
  }
};

}  // namespace

struct PdfDocument::Impl {
  Context context;
  fz_document* doc = nullptr;
  int pages = 0;
  // This body runs before the member `context` is destroyed, which matters because dropping the
  // document needs a live context.
  ~Impl() {
    if (context.ctx && doc) fz_drop_document(context.ctx, doc);
  }
};

PdfDocument::PdfDocument() : impl_(std::make_unique<Impl>()) {}
PdfDocument::~PdfDocument() = default;

common::Status PdfDocument::open(const fs::path& file) {
  impl_ = std::make_unique<Impl>();
  fz_context* ctx = impl_->context.ctx;
  const std::string name = file.filename().string();
  if (!ctx) return common::Status::failure("Mémoire insuffisante pour ouvrir « " + name + " ».");
  fz_document* doc = nullptr;
  int pages = 0;
  int locked = 0;
  bool ok = true;
  // MuPDF errors leave fz_try by longjmp; fz_var keeps the values set inside it readable
  // afterwards. A return from inside the block would skip MuPDF's unwinding.
  fz_var(doc);
  fz_var(pages);
  fz_var(locked);
  fz_var(ok);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    // Opened as a PDF whatever its name says; another kind of file fails here.
    doc = fz_open_document(ctx, file.c_str());
    locked = fz_needs_password(ctx, doc);
    if (!locked) pages = fz_count_pages(ctx, doc);
  }
  fz_catch(ctx) { ok = false; }
  // Handed over before the checks, so that Impl drops the document on the failure returns too.
  impl_->doc = doc;
  if (!ok)
    return common::Status::failure("Le fichier « " + name + " » n'est pas un PDF lisible.");
  if (locked)
    return common::Status::failure("Le fichier « " + name +
                                   " » est protégé par un mot de passe : il ne peut pas être ouvert.");
  if (pages <= 0) return common::Status::failure("Le fichier « " + name + " » ne contient aucune page.");
  impl_->pages = pages;
  return common::Status::success();
}

int PdfDocument::count() const { return impl_->pages; }

cv::Mat PdfDocument::render(int index, std::string& error) {
  fz_context* ctx = impl_->context.ctx;
  cv::Mat out;
  if (!ctx || !impl_->doc || index < 0 || index >= impl_->pages) {
    error = "La page " + std::to_string(index + 1) + " n'existe pas.";
    return out;
  }
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  bool ok = true;
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    page = fz_load_page(ctx, impl_->doc, index);
    const fz_rect bounds = fz_bound_page(ctx, page);
    double scale = kRenderScale;
    // Pixels at full scale: A4 (595 x 842 points) gives about 2.2 million and stays as is. A page
    // of 12000 x 12000 points would give 625 million, so the scale is multiplied by sqrt(60 /
    // 625), about 0.31, to land on 60 million.
    const double area = double(bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0) * scale * scale;
    if (area > kMaxRenderPixels) scale *= std::sqrt(kMaxRenderPixels / area);
    const float s = static_cast<float>(scale);
    pix = fz_new_pixmap_from_page(ctx, page, fz_scale(s, s), fz_device_rgb(ctx), 0);
  }
  fz_catch(ctx) { ok = false; }
  if (ok && pix) {
    // `view` only wraps the pixmap's memory, three bytes a pixel as no alpha was asked for;
    // cvtColor copies into `out`, so it has to run before the pixmap is dropped.
    const cv::Mat view(fz_pixmap_height(ctx, pix), fz_pixmap_width(ctx, pix), CV_8UC3,
                       fz_pixmap_samples(ctx, pix), static_cast<size_t>(fz_pixmap_stride(ctx, pix)));
    cv::cvtColor(view, out, cv::COLOR_RGB2BGR);
  }
  fz_drop_pixmap(ctx, pix);
  fz_drop_page(ctx, page);
  if (out.empty()) error = "La page " + std::to_string(index + 1) + " du PDF est illisible.";
  return out;
}

namespace {

bool is_grey(const cv::Mat& bgr) {
  cv::Mat channels[3];
  cv::split(bgr, channels);
  return cv::countNonZero(channels[0] != channels[1]) == 0 && cv::countNonZero(channels[1] != channels[2]) == 0;
}

// libpng with one filter and the fastest deflate: OpenCV's writer tries
// every filter on every row, which took 130 ms of a scanned page's 250.
bool write_png_fast(const fs::path& file, const cv::Mat& image) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, which then returns non-zero; a libpng
  // failure further down ends in this cleanup.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  const int type = image.channels() == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), 8, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  // The Mat holds BGR while PNG stores RGB; libpng swaps while writing.
  if (image.channels() == 3) png_set_bgr(png);
  for (int y = 0; y < image.rows; ++y) png_write_row(png, const_cast<png_bytep>(image.ptr<png_byte>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may fail to reach the disk as late as here, so the close decides success.
  return std::fclose(out) == 0;
}

}  // namespace

common::Status write_page_png(const fs::path& file, const cv::Mat& bgr) {
  // A grey page (most scans) is stored grey: a third of the bytes, and read
  // back as the same pixels.
  cv::Mat stored = bgr;
  // extractChannel gives `stored` a new one-channel buffer, so the caller's pixels stay as they
  // were.
  if (bgr.channels() == 3 && is_grey(bgr)) cv::extractChannel(bgr, stored, 0);
  if (!write_png_fast(file, stored)) {
    // A half-written file must not be left to pass for a page.
    std::error_code ec;
    fs::remove(file, ec);
    return common::Status::failure("Impossible d'écrire la page « " + file.filename().string() + " ».");
  }
  return common::Status::success();
}

std::string saved_page_jpeg(const fs::path& page_file, std::string& error) {
  cv::Mat picture;
  try {
    // A grey page file stays grey through the resize (a third of the work)
    // and becomes RGB just before encoding.
    picture = cv::imread(page_file.string(), is_jpeg_name(page_file) ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    picture.release();
  }
  // 65535 / 257 = 255, so the 16-bit range maps onto the 8-bit one. An empty Mat reports depth
  // CV_8U and passes untouched to the check below.
  if (picture.depth() != CV_8U) picture.convertTo(picture, CV_8U, picture.depth() == CV_16U ? 1.0 / 257 : 1.0);
  if (picture.channels() == 4) cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
  if (picture.empty() || (picture.channels() != 1 && picture.channels() != 3)) {
    error = "L'image « " + page_file.filename().string() + " » est illisible.";
    return {};
  }
  cv::Mat up = upright(picture);
  if (up.cols != kSavedPictureWidth) {
    // Multiplied before dividing, in 64 bits: 2480 x 3508 gives 3508 * 1500 / 2480 = 2121 rows. A
    // very wide picture could round to 0, hence the 1 below.
    const int h = static_cast<int>(static_cast<long long>(up.rows) * kSavedPictureWidth / up.cols);
    up = resize_lanczos(up, {kSavedPictureWidth, std::max(1, h)});
  }
  if (up.channels() == 1) cv::cvtColor(up, up, cv::COLOR_GRAY2BGR);
  std::vector<uchar> bytes;
  if (!cv::imencode(".jpg", up, bytes, {cv::IMWRITE_JPEG_QUALITY, kSavedJpegQuality, cv::IMWRITE_JPEG_OPTIMIZE, 1})) {
    error = "Impossible de convertir la page « " + page_file.filename().string() + " ».";
    return {};
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

WorkResult save_pdf(const std::vector<fs::path>& pages, const fs::path& target, const Progress& progress) {
  return write_picture_pdf(
      static_cast<int>(pages.size()),
      [&pages](int i, std::string& error) { return saved_page_jpeg(pages[static_cast<size_t>(i)], error); }, target,
      progress);
}

WorkResult write_picture_pdf(int total, const JpegSource& picture, const fs::path& target, const Progress& progress) {
  if (total <= 0) return WorkResult::failed("Il n'y a aucune page à enregistrer.");
  common::ImagePdf pdf;
  for (int i = 0; i < total; ++i) {
    std::string error;
    const std::string jpeg = picture(i, error);
    if (jpeg.empty()) return WorkResult::failed(error);
    if (!pdf.add_image(jpeg))
      return WorkResult::failed("Impossible d'ajouter la page " + std::to_string(i + 1) + " au PDF.");
    // Asked after the last page too, so a cancel there still leaves the target alone. An empty
    // function means nobody is asked.
    if (progress && !progress(i + 1, total)) return WorkResult::cancelled();
  }
  const std::optional<std::string> bytes = pdf.bytes();
  if (!bytes) return WorkResult::failed("Impossible d'écrire le PDF.");
  const common::Status written = common::write_file_atomically(target, *bytes);
  if (!written) return WorkResult::failed(written.message);
  return WorkResult::done();
}

}  // namespace elvan::page_editor
