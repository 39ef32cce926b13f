#pragma once
// UTF-8 checks for text that arrives from outside (the host, files).
#include <string>
#include <string_view>

namespace lithograph {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// The length in bytes of the longest well-formed prefix.
std::size_t utf8_valid_prefix(std::string_view text);

// The text with every ill-formed subsequence replaced by U+FFFD: each maximal
// prefix of a well-formed sequence, or each stray byte, becomes one
// replacement character. Well-formed text comes back unchanged.
std::string utf8_replace_invalid(std::string_view text);

// The text as it may be shown on a terminal or in a message: ill-formed
// bytes replaced as above, and every control character (U+0000..U+001F,
// U+007F..U+009F) written as an escape such as \x1B, so that text from a
// file can neither steer a terminal nor break a line.
std::string escape_controls(std::string_view text);

// The text without a leading byte-order mark (U+FEFF), which some editors
// put at the start of a UTF-8 file.
std::string_view without_bom(std::string_view text);

// The text without Unicode white space (the White_Space property: ASCII
// blanks and controls 0x09..0x0D, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) at its start, end or both ends.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// The text with every character mapped to its Unicode (simple) lower-case
// form; ill-formed bytes are kept as they are.
std::string lower_unicode(std::string_view text);

// The characters (code points) of well-formed UTF-8 text, and back.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);

// Equal when the same length and equal byte for byte with A-Z folded to a-z.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

// The text between curly double quotes, as messages name things: “text”.
std::string curly_quoted(std::string_view text);

}  // namespace lithograph
