/*
 * Builds a PDF in memory with MuPDF, one A4 page per image. A path is read into bytes and goes on
 * to the byte version, which splits plain PNGs, whose compressed data is passed on untouched, from
 * everything else, which MuPDF opens itself. Both branches end in one image object that is fitted
 * to A4 and appended as the last page. The context and document made by the constructor serve
 * every later call; if either could not be made, the failed flag makes those calls return false or
 * nothing.
 */
#include "common/image_pdf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "common/atomic_file.h"

namespace elvan::common {

// The smaller ratio wins, so the image touches two opposite edges and is centred between the
// others. 1000 x 1000 pixels: min(0.595, 0.842) = 0.595, giving 595 x 595 points at x = 0, y =
// (842 - 595) / 2 = 123.5. A size of zero or less gives an all-zero placement and avoids the
// division by zero.
Placement fill_a4(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  const float scale = std::min(kA4Width / static_cast<float>(w), kA4Height / static_cast<float>(h));
  Placement p;
  p.width = static_cast<float>(w) * scale;
  p.height = static_cast<float>(h) * scale;
  p.x = (kA4Width - p.width) / 2;
  p.y = (kA4Height - p.height) / 2;
  return p;
}

namespace {

// PNG stores its integers with the high byte first. Each byte is widened before the shift, so a
// first byte of 0x80 or more does not reach the sign bit of an int.
uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A PNG whose pixel data a PDF reader can take as it is: 8 bits, grey or RGB,
// not interlaced. Its IDAT chunks joined are a zlib stream with PNG row
// filters, which FlateDecode with predictor 15 undoes.
struct PlainPng {
  int width = 0, height = 0, colors = 0;
  std::string idat;
};

// Walks the chunks, each made of a 4-byte length, a 4-byte type, the data and a 4-byte checksum.
// An empty result only means that the bytes cannot be passed through; add_image then leaves the
// decoding to MuPDF.
std::optional<PlainPng> plain_png(std::string_view b) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes are the 8 of the signature plus a whole IHDR chunk (4 + 4 + 13 + 4).
  if (b.size() < 33 || std::memcmp(b.data(), sig, 8) != 0) return {};
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  PlainPng png;
  size_t at = 8;
  bool header = false;
  while (at + 12 <= b.size()) {
    const uint32_t len = be32(u + at);
    // The loop condition guarantees 12 bytes after at, so this subtraction cannot wrap, and a huge
    // len is refused before data is read.
    if (len > b.size() - at - 12) return {};
    const std::string_view type(b.data() + at + 4, 4);
    const unsigned char* data = u + at + 8;
    if (type == "IHDR") {
      if (len != 13) return {};
      // A dimension above the range of int turns negative here and is refused by the check after
      // the loop.
      png.width = static_cast<int>(be32(data));
      png.height = static_cast<int>(be32(data + 4));
      const int depth = data[8], colour = data[9], interlace = data[12];
      if (depth != 8 || interlace != 0 || (colour != 0 && colour != 2)) return {};
      png.colors = colour == 2 ? 3 : 1;
      header = true;
    } else if (type == "IDAT") {
      // An encoder may cut the zlib stream anywhere, so the pieces are joined in file order
      // without separators.
      png.idat.append(reinterpret_cast<const char*>(data), len);
    } else if (type == "tRNS" || type == "PLTE") {
      return {};  // transparency or a palette: let MuPDF decode it
    } else if (type == "IEND") {
      break;
    }
    at += 12 + len;
  }
  if (!header || png.idat.empty() || png.width <= 0 || png.height <= 0) return {};
  return png;
}

}  // namespace

// Keeps the MuPDF types out of the header. pages counts only the pages that were added completely.
struct ImagePdf::Impl {
  fz_context* ctx = nullptr;
  pdf_document* doc = nullptr;
  int pages = 0;
  bool failed = false;
};

ImagePdf::ImagePdf() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!impl_->ctx) {
    impl_->failed = true;
    return;
  }
  fz_context* ctx = impl_->ctx;
  fz_try(ctx) { impl_->doc = pdf_create_document(ctx); }
  fz_catch(ctx) { impl_->failed = true; }
}

// The document is dropped first, because dropping it needs a live context.
ImagePdf::~ImagePdf() {
  if (!impl_->ctx) return;
  if (impl_->doc) pdf_drop_document(impl_->ctx, impl_->doc);
  fz_drop_context(impl_->ctx);
}

int ImagePdf::pages() const { return impl_->pages; }

bool ImagePdf::add_page(const std::filesystem::path& file) {
  if (impl_->failed) return false;
  const std::optional<std::string> bytes = read_file(file);
  return bytes && add_image(*bytes);
}

bool ImagePdf::add_image(const std::string& file_bytes) {
  if (impl_->failed || file_bytes.empty()) return false;
  const std::string* bytes = &file_bytes;
  const std::optional<PlainPng> png = plain_png(*bytes);

  fz_context* ctx = impl_->ctx;
  pdf_document* doc = impl_->doc;
  fz_buffer* data = nullptr;
  fz_compressed_buffer* packed = nullptr;
  fz_image* image = nullptr;
  pdf_obj* ref = nullptr;
  pdf_obj* resources = nullptr;
  pdf_obj* page = nullptr;
  fz_buffer* contents = nullptr;
  bool ok = false;
  // MuPDF raises errors with longjmp. These pointers change inside fz_try and are read in
  // fz_always; without fz_var the clean-up could see stale values and leak or drop the wrong
  // thing.
  fz_var(data);
  fz_var(packed);
  fz_var(image);
  fz_var(ref);
  fz_var(resources);
  fz_var(page);
  fz_var(contents);
  fz_try(ctx) {
    if (png) {
      data = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(png->idat.data()),
                                            png->idat.size());
      packed = fz_malloc_struct(ctx, fz_compressed_buffer);
      packed->params.type = FZ_IMAGE_FLATE;
      // The decoder derives the row length from columns, colors and bpc: 100 RGB pixels are 300
      // bytes, after one filter byte per row.
      packed->params.u.flate.columns = png->width;
      packed->params.u.flate.colors = png->colors;
      packed->params.u.flate.predictor = 15;
      packed->params.u.flate.bpc = 8;
      packed->buffer = data;
      data = nullptr;  // owned by the compressed buffer now
      // The image constructor takes ownership of the buffer, even when it fails. Clearing packed
      // before the call keeps fz_always from dropping it a second time.
      fz_compressed_buffer* handed = packed;
      packed = nullptr;
      image = fz_new_image_from_compressed_buffer(
          ctx, png->width, png->height, 8, png->colors == 3 ? fz_device_rgb(ctx) : fz_device_gray(ctx), 96, 96,
          0, 0, nullptr, nullptr, handed, nullptr);
    } else {
      // JPEG stays compressed (DCTDecode); anything else is decoded.
      data = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes->data()),
                                            bytes->size());
      image = fz_new_image_from_buffer(ctx, data);
    }
    ref = pdf_add_image(ctx, doc, image);
    resources = pdf_new_dict(ctx, doc, 1);
    pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
    // The name must match the /Im0 in the page's content stream below.
    pdf_dict_puts(ctx, xobjects, "Im0", ref);
    const Placement at = fill_a4(image->w, image->h);
    contents = fz_new_buffer(ctx, 64);
    // PDF draws an image into a unit square, which this matrix scales and moves. The 1000 x 1000
    // image gives "q 595 0 0 595 0 123.5 cm /Im0 Do Q".
    fz_append_printf(ctx, contents, "q %g 0 0 %g %g %g cm /Im0 Do Q\n", at.width, at.height, at.x, at.y);
    page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, kA4Width, kA4Height), 0, resources, contents);
    // pdf_add_page only creates the page object; this call puts it in the page tree, and -1 means
    // at the end.
    pdf_insert_page(ctx, doc, -1, page);
    ok = true;
  }
  // Runs after success and after an error alike. Pointers not reached yet are still null, which
  // the drop calls accept.
  fz_always(ctx) {
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, ref);
    fz_drop_image(ctx, image);
    if (packed) fz_drop_compressed_buffer(ctx, packed);
    fz_drop_buffer(ctx, data);
  }
  fz_catch(ctx) { ok = false; }
  if (ok) ++impl_->pages;
  return ok;
}

std::optional<std::string> ImagePdf::bytes() {
  if (impl_->failed) return {};
  fz_context* ctx = impl_->ctx;
  fz_buffer* buf = nullptr;
  fz_output* out = nullptr;
  std::optional<std::string> result;
  fz_var(buf);
  fz_var(out);
  fz_try(ctx) {
    buf = fz_new_buffer(ctx, 1 << 16);
    out = fz_new_output_with_buffer(ctx, buf);
    pdf_write_options opts = pdf_default_write_options;
    pdf_write_document(ctx, impl_->doc, out, &opts);
    // Closing flushes what the output still holds, so it must come before the buffer is read.
    fz_close_output(ctx, out);
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(ctx, buf, &data);
    // data points into buf, which is dropped below, so the bytes are copied out here.
    result.emplace(reinterpret_cast<const char*>(data), n);
  }
  fz_always(ctx) {
    fz_drop_output(ctx, out);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) { result.reset(); }
  return result;
}

}  // namespace elvan::common
