/*
 * Decodes photo files and PDF pages into BGR matrices, and turns a failure into a French message
 * with an empty result. A photo is read whole into memory, its leading bytes choose the JPEG or
 * PNG path, and the size in its header is checked before pixels are allocated. For a PDF, open()
 * has to succeed before render() can give a page, since both work on the MuPDF context and
 * document held in Impl. libjpeg and MuPDF report errors by long jumps, which governs the order of
 * set-up and clean-up here.
 */
#include "run/page_source.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <mupdf/fitz.h>
}

namespace elvan::run {

namespace {

std::string quoted(const std::filesystem::path& file) { return "« " + file.filename().string() + " »"; }

std::string too_big(const std::filesystem::path& file, long long w, long long h) {
  return "L'image " + quoted(file) + " est trop grande (" + std::to_string(w) + " x " + std::to_string(h) +
         " pixels ; au plus " + std::to_string(kMaxPhotoPixels / 1000000) + " millions de pixels).";
}

std::string damaged(const std::filesystem::path& file) {
  return "L'image " + quoted(file) + " est illisible (fichier endommagé).";
}

// The size is tested before the buffer is allocated. An empty file succeeds with empty data, and
// the signature tests of decode_photo then turn it down.
bool read_file(const std::filesystem::path& file, std::vector<unsigned char>& data, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    error = "Impossible d'ouvrir le fichier " + quoted(file) + ".";
    return false;
  }
  if (size > kMaxPhotoFileBytes) {
    error = "Le fichier " + quoted(file) + " est trop gros pour une photo.";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  data.resize(static_cast<size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    error = "Impossible de lire le fichier " + quoted(file) + ".";
    return false;
  }
  return true;
}

bool is_jpeg(const std::vector<unsigned char>& d) { return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

bool is_png(const std::vector<unsigned char>& d) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return d.size() >= 8 && std::equal(sig, sig + 8, d.begin());
}

// Largest power-of-two reduction (up to 1/8) that keeps `min_long_side`.
int reduction(long long w, long long h, int min_long_side) {
  if (min_long_side <= 0) return 1;
  // Example with 4000 x 3000 and 960: halving gives 2000 and a quarter gives 1000, both enough,
  // but an eighth gives 500, so the result is 4. The division rounds up, as the reduced decoders
  // do.
  const long long longest = std::max(w, h);
  int denom = 1;
  while (denom < 8 && (longest + 2 * denom - 1) / (2 * denom) >= min_long_side) denom *= 2;
  return denom;
}

// Orientation tag of the EXIF block of a JPEG (1 when absent or unreadable).
int exif_orientation(const unsigned char* data, unsigned len) {
  ExifData* ed = exif_data_new_from_data(data, len);
  if (!ed) return 1;
  int value = 1;
  // The entry must be a SHORT of at least two bytes before it is read, and it is read in the byte
  // order declared by the EXIF block itself.
  if (ExifEntry* e = exif_data_get_entry(ed, EXIF_TAG_ORIENTATION);
      e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
    value = exif_get_short(e->data, exif_data_get_byte_order(ed));
  // The entry belongs to this block, so the value has to be copied out before the release.
  exif_data_unref(ed);
  return value >= 1 && value <= 8 ? value : 1;
}

// Turns the decoded picture the way its EXIF orientation says it was taken.
void apply_orientation(cv::Mat& img, int orientation) {
  // Orientations 5 to 8 swap width and height: a stored 4000 x 3000 picture comes out 3000 x 4000.
  // The longest side is unchanged, so a reduction chosen before turning still holds.
  switch (orientation) {
    case 2: cv::flip(img, img, 1); break;
    case 3: cv::rotate(img, img, cv::ROTATE_180); break;
    case 4: cv::flip(img, img, 0); break;
    case 5: cv::transpose(img, img); break;
    case 6: cv::rotate(img, img, cv::ROTATE_90_CLOCKWISE); break;
    // Transposing and then flipping both axes mirrors the picture about its other diagonal.
    case 7: cv::transpose(img, img); cv::flip(img, img, -1); break;
    case 8: cv::rotate(img, img, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: break;
  }
}

struct JpegError {
  // Must stay the first member: the callbacks receive a pointer to it and cast that pointer to the
  // whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool truncated;
};

// libjpeg does not allow error_exit to return, so control jumps back to the setjmp in decode_jpeg.
void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Negative levels are warnings, the others are traces. Running out of data is only a warning to
// libjpeg, which goes on with filler pixels, hence the flag. Other warnings are ignored and
// decoding continues.
void jpeg_warning(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) e->truncated = true;
}

enum class JpegResult { Ok, TooBig, Damaged, Truncated };

// Decodes with libjpeg so that the header is checked before any pixel is
// allocated and big photos are decoded at reduced scale (DCT scaling).
// Plain C data only between setjmp and longjmp.
JpegResult decode_jpeg(const std::vector<unsigned char>& data, int min_long_side, cv::Mat* out, long long* w,
                       long long* h, int* orientation) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_warning;
  err.truncated = false;
  // Reached a second time when jpeg_fail jumps. The picture belongs to the caller, so it can still
  // be released here after the jump.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    out->release();
    return JpegResult::Damaged;
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg's own memory (progressive files hold every coefficient) is bounded too.
  cinfo.mem->max_memory_to_use = 512L * 1024 * 1024;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  // Has to be asked for before the header is read, otherwise libjpeg skips the APP1 markers and
  // the orientation is lost.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  *w = cinfo.image_width;
  *h = cinfo.image_height;
  // This first bound is on the stored size, before any reduction. The product is computed in 64
  // bits because large JPEG sides can exceed 32 bits when multiplied.
  if (*w * *h > kMaxJpegPixels || *w == 0 || *h == 0) {
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::TooBig;
  }
  *orientation = 1;
  // APP1 also carries other metadata such as XMP, so the six-byte Exif prefix is compared and the
  // search goes on until it matches.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::equal(m->data, m->data + 6, "Exif\0\0")) {
      *orientation = exif_orientation(m->data, m->data_length);
      break;
    }
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(reduction(*w, *h, min_long_side));
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_calc_output_dimensions(&cinfo);
  // The second bound is on the size really decoded. A 24000 x 16000 file passes the first one with
  // 384 million pixels; asked for 960 it is decoded at 1/8 as 3000 x 2000 and accepted, but asked
  // for full size it is refused here.
  if (static_cast<long long>(cinfo.output_width) * cinfo.output_height > kMaxPhotoPixels) {
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::TooBig;
  }
  jpeg_start_decompress(&cinfo);
  out->create(static_cast<int>(cinfo.output_height), static_cast<int>(cinfo.output_width), CV_8UC3);
  // output_scanline is advanced by jpeg_read_scanlines, so the row pointer is worked out anew
  // before each call. For a progressive file the flag may already be set by jpeg_start_decompress;
  // the loop then stops after one pass.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->ptr<unsigned char>(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (err.truncated) break;
  }
  const bool truncated = err.truncated;
  // Finishing with rows still unread is an error to libjpeg and would jump to the Damaged result,
  // hiding the truncation. Destroying the decoder is allowed in either state.
  if (!truncated) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (truncated) {
    out->release();
    return JpegResult::Truncated;
  }
  return JpegResult::Ok;
}

// Width and height from the PNG header (IHDR is always the first chunk).
bool png_size(const std::vector<unsigned char>& d, long long& w, long long& h) {
  // The 24 bytes are the signature (8), the chunk length (4), its type (4), then width and height
  // (4 each).
  if (d.size() < 24 || !std::equal(d.begin() + 12, d.begin() + 16, "IHDR")) return false;
  auto be32 = [&](size_t i) {
    // The first byte is widened before its shift, since a value of 128 or more shifted by 24 would
    // overflow an int. Example: bytes 00 00 07 80 give 1920.
    return (static_cast<long long>(d[i]) << 24) | (d[i + 1] << 16) | (d[i + 2] << 8) | d[i + 3];
  };
  w = be32(16);
  h = be32(20);
  return w > 0 && h > 0;
}

}  // namespace

namespace {

cv::Mat decode_photo(const std::filesystem::path& file, int min_long_side, std::string& error) {
  std::vector<unsigned char> data;
  if (!read_file(file, data, error)) return {};
  cv::Mat img;
  // The contents decide the format; the file's extension is not consulted.
  if (is_jpeg(data)) {
    long long w = 0, h = 0;
    int orientation = 1;
    switch (decode_jpeg(data, min_long_side, &img, &w, &h, &orientation)) {
      case JpegResult::Ok: break;
      case JpegResult::TooBig: error = too_big(file, w, h); return {};
      case JpegResult::Damaged: error = damaged(file); return {};
      case JpegResult::Truncated:
        error = "L'image " + quoted(file) + " est incomplète (fichier tronqué).";
        return {};
    }
    apply_orientation(img, orientation);
    return img;
  }
  if (!is_png(data)) {
    error = "Le fichier " + quoted(file) + " n'est pas une image JPEG ou PNG.";
    return {};
  }
  long long w = 0, h = 0;
  if (!png_size(data, w, h)) {
    error = damaged(file);
    return {};
  }
  if (w * h > kMaxPhotoPixels) {
    error = too_big(file, w, h);
    return {};
  }
  try {
    img = cv::imdecode(data, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    // A throw and an empty result from imdecode thus end in the same test below.
    img.release();
  }
  if (img.empty()) {
    error = damaged(file);
    return {};
  }
  // PNG has no reduced decoding: shrink afterwards as a JPEG would be.
  if (const int denom = reduction(img.cols, img.rows, min_long_side); denom > 1)
    cv::resize(img, img, cv::Size((img.cols + denom - 1) / denom, (img.rows + denom - 1) / denom), 0, 0,
               cv::INTER_AREA);
  return img;
}

}  // namespace

cv::Mat load_photo(const std::filesystem::path& file, int min_long_side, std::string& error) {
  // Allocation failures of OpenCV and of the standard library end here too.
  try {
    return decode_photo(file, min_long_side, error);
  } catch (const cv::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  // Both empty catch blocks fall through to here; a normal return, with or without its own error,
  // never does.
  error = "Mémoire insuffisante pour lire l'image " + quoted(file) + ".";
  return {};
}

struct PdfPages::Impl {
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;
  int pages = 0;
  std::string name;
  // The document has to go before the context it was made with. A context without a document is
  // also possible, when opening failed.
  ~Impl() {
    if (ctx) {
      fz_drop_document(ctx, doc);
      fz_drop_context(ctx);
    }
  }
};

namespace {
// Replaces the default MuPDF callbacks, which print to the error stream.
void quiet(void*, const char*) {}
}  // namespace

// With an empty Impl, count() gives 0 and render() refuses properly even before open() is called.
PdfPages::PdfPages() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
PdfPages::~PdfPages() = default;

bool PdfPages::open(const std::filesystem::path& file, std::string& error) {
  // Opening again first drops the previous document and its context.
  impl_ = std::make_unique<Impl>();
  impl_->name = quoted(file);
  // The store caches at most this much of decoded fonts and images between pages.
  impl_->ctx = fz_new_context(nullptr, nullptr, 64u << 20);
  if (!impl_->ctx) {
    error = "Mémoire insuffisante pour ouvrir le PDF " + impl_->name + ".";
    return false;
  }
  fz_context* ctx = impl_->ctx;
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  enum { kOk, kDamaged, kLocked } state = kOk;
  fz_try(ctx) {
    // Without registered handlers MuPDF recognises no document format.
    fz_register_document_handlers(ctx);
    // Stored in Impl rather than in a local, so the destructor still drops the document if a later
    // call in this block fails.
    impl_->doc = fz_open_document(ctx, file.c_str());
    if (fz_needs_password(ctx, impl_->doc)) state = kLocked;
    else impl_->pages = fz_count_pages(ctx, impl_->doc);
  }
  fz_catch(ctx) { state = kDamaged; }
  if (state == kLocked) {
    error = "Le PDF " + impl_->name + " est protégé par un mot de passe : il ne peut pas être lu.";
  } else if (state == kDamaged) {
    error = "Le PDF " + impl_->name + " est illisible ou endommagé.";
  } else if (impl_->pages <= 0) {
    error = "Le PDF " + impl_->name + " ne contient aucune page.";
    // The message is already set; this state only makes the function return false.
    state = kDamaged;
  }
  if (state != kOk) {
    impl_->pages = 0;
    return false;
  }
  return true;
}

int PdfPages::count() const { return impl_->pages; }

cv::Mat PdfPages::render(int index, double dpi, std::string& error) {
  fz_context* ctx = impl_->ctx;
  cv::Mat out;
  if (!ctx || !impl_->doc || index < 0 || index >= impl_->pages) {
    error = "La page " + std::to_string(index + 1) + " est absente du PDF " + impl_->name + ".";
    return out;
  }
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  // fz_catch is reached by a long jump: without fz_var, locals changed inside the try block could
  // have lost their values.
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    page = fz_load_page(ctx, impl_->doc, index);
    const fz_rect box = fz_bound_page(ctx, page);
    // A page of absurd size is rendered at the scale that keeps it within bounds.
    double s = dpi / 72.0;
    // The page box is in points, 72 to the inch. At 150 dpi an A4 page of 595 x 842 points becomes
    // about 1240 x 1754 pixels.
    const double area = static_cast<double>(box.x1 - box.x0) * (box.y1 - box.y0) * s * s;
    // Area grows with the square of the scale, hence the root: a page of 160 million pixels has
    // its scale halved and comes out at 40 million.
    if (area > static_cast<double>(kMaxPdfPagePixels)) s *= std::sqrt(kMaxPdfPagePixels / area);
    const float fs = static_cast<float>(s);
    // The final 0 asks for no alpha channel, which gives the three bytes per pixel that the
    // CV_8UC3 view relies on.
    pix = fz_new_pixmap_from_page(ctx, page, fz_scale(fs, fs), fz_device_rgb(ctx), 0);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pix);
    pix = nullptr;
  }
  bool ok = pix != nullptr;
  if (ok) {
    // OpenCV throws C++ exceptions: kept out of MuPDF's try blocks.
    try {
      // The view only borrows MuPDF's samples, with their own row stride. cvtColor copies them
      // into `out`, so the pixmap must be dropped after it, not before.
      cv::Mat view(fz_pixmap_height(ctx, pix), fz_pixmap_width(ctx, pix), CV_8UC3, fz_pixmap_samples(ctx, pix),
                   static_cast<size_t>(fz_pixmap_stride(ctx, pix)));
      cv::cvtColor(view, out, cv::COLOR_RGB2BGR);
    } catch (const cv::Exception&) {
      ok = false;
    }
  }
  fz_drop_pixmap(ctx, pix);
  // Both drops run on success and on failure, and accept null.
  fz_drop_page(ctx, page);
  if (!ok || out.empty()) {
    out.release();
    error = "La page " + std::to_string(index + 1) + " du PDF " + impl_->name + " est illisible.";
  }
  return out;
}

}  // namespace elvan::run
