#pragma once
// The program's text files are written in one code page (Windows-1252 unless
// the installation says otherwise), so that they pass between this program,
// Windows installations and French spreadsheet programs. In memory, text is UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace elvan::common {

enum class CodePage { Windows1252, Latin1, Utf8 };

// The program-wide code page; every reader and writer goes through it.
CodePage system_code_page();
void set_system_code_page(CodePage page);

// UTF-8 -> code page bytes; nullopt when a character has no place in the page
// (the caller refuses the text with a message rather than lose a letter).
std::optional<std::string> encode(std::string_view utf8, CodePage page = system_code_page());
// Code page bytes -> UTF-8. Never fails: undefined Windows-1252 bytes keep their
// Latin-1 meaning, invalid UTF-8 bytes become U+FFFD.
std::string decode(std::string_view bytes, CodePage page = system_code_page());

// The bytes of a text file that a spreadsheet or an editor may have saved
// again: a UTF-8 BOM is dropped; in a single-byte page, each line that is
// valid UTF-8 with letters beyond ASCII is read as UTF-8 (a "CSV UTF-8"
// save, then rows this program appended in its own page still read right),
// any other line in the page.
std::string decode_text_file(std::string_view bytes, CodePage page = system_code_page());

// Valid UTF-8 holding at least one character beyond ASCII.
bool looks_utf8(std::string_view bytes);

// True when every character of the UTF-8 text exists in the code page.
bool representable(std::string_view utf8, CodePage page = system_code_page());

// The first character of the text that the page cannot hold, as UTF-8 ("" if none).
std::string first_unrepresentable(std::string_view utf8, CodePage page = system_code_page());

}  // namespace elvan::common
