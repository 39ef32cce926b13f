#include "lithograph/editor/theme.h"

namespace lithograph::theme {

Theme& detail::slot() {
    thread_local Theme current;
    return current;
}

const Theme& current() { return detail::slot(); }

}  // namespace lithograph::theme
