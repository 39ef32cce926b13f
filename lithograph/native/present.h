#pragma once
// Puts the editor's canvas on its X11 window: converts the canvas's pixels
// into the window's 0x00RRGGBB format in a buffer that keeps the last shown
// frame (shared memory with the X server where it allows, a plain image
// request otherwise), and sends only the damaged rectangles when it can.
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lithograph/core/geom.h"
#include "lithograph/core/pixmap.h"
#include "lithograph/model/result.h"

namespace lithograph {

class Presenter {
public:
    // For a window of the given depth on this connection; fails with the
    // X server's reason.
    static Result<std::unique_ptr<Presenter>> create(xcb_connection_t* conn, xcb_window_t window, std::uint8_t depth);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // The surface's size in physical pixels (never 0). The scale is not used.
    Status resize(std::uint32_t width, std::uint32_t height, double scale);
    // What present took from the canvas: only the damage, or everything.
    enum class Shown : std::uint8_t { Damage, Everything };
    // Shows the canvas: only the damage when there is some, the buffer still
    // holds the last frame and everything was not asked for (`whole` then
    // sends the whole buffer, the damage converted into it). Fails with the
    // X server's error.
    Result<Shown> present(const Pixmap& canvas, std::span<const PixelRect> damage, bool everything, bool whole);

    bool shared_memory() const { return shm_addr_ != nullptr; }
    // The surface's buffer (0x00RRGGBB words, row by row).
    const std::uint32_t* buffer() const;
    std::pair<std::uint32_t, std::uint32_t> size() const { return {width_, height_}; }

private:
    Presenter() = default;
    std::uint32_t* words();
    void release_shm();
    void convert(const Pixmap& canvas, const PixelRect& r);
    void put(const PixelRect& r);
    Status settle();

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = 0;
    std::uint32_t gc_ = 0;
    std::uint8_t depth_ = 24;
    bool shm_available_ = false;
    std::uint32_t segment_ = 0;
    int shm_id_ = -1;
    void* shm_addr_ = nullptr;
    bool put_pending_ = false;
    std::vector<std::uint32_t> plain_;    // the buffer without shared memory
    std::vector<std::uint32_t> scratch_;  // one rectangle's rows for a plain request
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool holds_last_ = false;
};

}  // namespace lithograph
