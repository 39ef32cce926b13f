#pragma once
// UTF-8 checks for text that arrives from outside (the host, files).
#include <string_view>

namespace lithograph {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// The length in bytes of the longest well-formed prefix.
std::size_t utf8_valid_prefix(std::string_view text);

}  // namespace lithograph
