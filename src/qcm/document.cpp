/*
 * Builds the in-memory document that the writers turn into a file, and holds what they share: XML
 * escaping and zip packing. read_picture loads an image and takes its pixel size from the header,
 * and the Document methods append paragraphs whose runs refer to pictures by index. A page break
 * is only a pending flag, consumed by the next call to paragraph. zip_package builds the archive
 * in memory and returns its bytes.
 */
#include "qcm/document.h"

#include <zip.h>

#include <cstring>
#include <memory>

#include "common/atomic_file.h"

namespace elvan::qcm {

namespace {

// The casts matter where char is signed: 0xFF would otherwise count as -1. The caller makes sure
// that at + 1 is inside the string.
int be16(const std::string& b, size_t at) {
  return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}
long be32(const std::string& b, size_t at) {
  return (static_cast<long>(be16(b, at)) << 16) | be16(b, at + 2);
}

// Size from the first start-of-frame marker of a JPEG.
bool jpeg_size(const std::string& b, int& w, int& h) {
  // Skips the two-byte start marker that read_picture has already checked.
  size_t i = 2;
  // The furthest byte read below is i + 8, the low half of the width.
  while (i + 9 < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return false;
    const unsigned char marker = static_cast<unsigned char>(b[i + 1]);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    const int len = be16(b, i + 2);
    // C4, C8 and CC lie in the same range but do not start a frame, so their segments are skipped
    // like the others.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // The frame header stores one precision byte after the length, then the height before the
      // width.
      h = be16(b, i + 5);
      w = be16(b, i + 7);
      return w > 0 && h > 0;
    }
    if (len < 2) return false;
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    i += 2 + static_cast<size_t>(len);
  }
  return false;
}

}  // namespace

std::optional<Picture> read_picture(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = common::read_file(path);
  // 24 bytes is what the PNG branch needs, as the height occupies bytes 20 to 23. The format is
  // decided by content, not by the file's name.
  if (!bytes || bytes->size() < 24) return std::nullopt;
  Picture p;
  const std::string& b = *bytes;
  if (static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) {
    if (!jpeg_size(b, p.width_px, p.height_px)) return std::nullopt;
    p.extension = "jpg";
  } else if (b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && b.compare(12, 4, "IHDR") == 0) {
    p.width_px = static_cast<int>(be32(b, 16));
    p.height_px = static_cast<int>(be32(b, 20));
    // A stored size above 2147483647 turns negative in the int and is refused here too.
    if (p.width_px <= 0 || p.height_px <= 0) return std::nullopt;
    p.extension = "png";
  } else {
    return std::nullopt;
  }
  // b refers to these bytes, so the move has to come after the last use of b.
  p.bytes = std::move(*bytes);
  return p;
}

// The first match wins if merges overlap. The pointer leads into merges and is invalid once that
// vector changes.
const Merge* Table::merge_at(int row, int column) const {
  for (const auto& m : merges)
    if (row >= m.row0 && row <= m.row1 && column >= m.col0 && column <= m.col1) return &m;
  return nullptr;
}

// Only this method consumes a pending break; a table put straight into body leaves it for the next
// paragraph. The reference returned may dangle as soon as another block is added.
Paragraph& Document::paragraph(Align align) {
  Paragraph p;
  p.align = align;
  p.page_break_before = break_pending_;
  break_pending_ = false;
  body.emplace_back(std::move(p));
  return std::get<Paragraph>(body.back());
}

Paragraph& Document::text(const std::string& t, bool bold, double size_pt, Align align) {
  Paragraph& p = paragraph(align);
  Run r;
  r.text = t;
  r.bold = bold;
  r.size_pt = size_pt;
  p.runs.push_back(std::move(r));
  return p;
}

// Compares whole contents, so the same image read from two paths is stored once. Runs keep the
// index, so pictures must not be reordered or removed afterwards.
int Document::add_picture(const Picture& pic) {
  for (size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i].bytes == pic.bytes) return static_cast<int>(i);
  pictures.push_back(pic);
  return static_cast<int>(pictures.size()) - 1;
}

void Document::picture(const Picture& pic, double width_cm, Align align) {
  const int index = add_picture(pic);
  Paragraph& p = paragraph(align);
  Run r;
  r.kind = Run::Kind::Picture;
  r.picture = index;
  r.width_cm = width_cm;
  p.runs.push_back(std::move(r));
}

std::string xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // The cast keeps UTF-8 text whole: with a signed char, the bytes of an accented letter would
      // be negative, fall below 0x20 and be dropped.
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

std::string zip_package(const std::vector<std::pair<std::string, std::string>>& entries,
                        const std::vector<std::string>& stored) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!src) return {};
  // The archive releases its own reference when it closes; this second one keeps the buffer
  // readable afterwards.
  zip_source_keep(src);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> keep(src, zip_source_free);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  if (!za) return {};
  for (const auto& [name, bytes] : entries) {
    // The archive reads the entry's bytes when it is closed: they live in `entries`.
    zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (!s) {
      zip_discard(za);
      return {};
    }
    const zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      // A successful add hands the source over to the archive; only after a failed one must it be
      // freed here.
      zip_source_free(s);
      zip_discard(za);
      return {};
    }
    bool store = false;
    for (const auto& n : stored) store = store || n == name;
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), 315532800 + 86400, 0);  // fixed: same bytes for same content
  }
  // Entries are compressed and written at this point. A failed close leaves the archive open,
  // hence the discard.
  if (zip_close(za) < 0) {
    zip_discard(za);
    return {};
  }
  if (zip_source_open(src) < 0) return {};
  std::string out;
  char buf[65536];
  zip_int64_t n;
  while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  zip_source_close(src);
  // A negative count is a read error, and the partial bytes are dropped rather than returned as a
  // package.
  return n < 0 ? std::string() : out;
}

}  // namespace elvan::qcm
