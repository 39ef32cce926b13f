/*
 * Reads a whole file through read_file, then refuses it unless the bytes are valid UTF-8.
 */
#include "lithograph/presets/preset_io.h"

#include "lithograph/model/utf8.h"

namespace lithograph {

Result<std::string> read_text_file(const std::string& path, std::size_t limit) {
    Result<std::string> text = read_file(path, limit);
    if (text && !valid_utf8(*text)) return Result<std::string>::fail("the file is not UTF-8 text");
    return text;
}

}  // namespace lithograph
