#pragma once
// Puts the editor's picture on its X11 window. The picture is drawn straight
// into the presenter's surface, which keeps the last frame shown: shared
// memory with the X server where it allows (the server reads it in place), a
// plain buffer sent by image requests otherwise. Only the damaged rectangles
// are sent when they can be.
//
// The surface holds the editor's 0xAARRGGBB words as they are. For a window
// of depth 24 the top byte is padding the server ignores; for depth 32 it is
// the alpha the editor's opaque picture gives.
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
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
    // The surface to draw the next frame into (the size of the last resize,
    // rows packed), holding the frame last shown. Draw into it only after
    // `ready`: before that the server may still be reading it.
    PixelView surface();
    // Waits, when it must, until the server has read the frame last put
    // from shared memory; usually the answer is already in. Fails with the
    // X server's reason, and then the surface must not be drawn into.
    Status ready();
    // Sends the request whose reply `ready` waits for, if a put needs one,
    // so that the reply is in by the time the next frame is drawn.
    void fence_ahead();
    // Takes the reply to the fence if it is in, without waiting.
    void collect();
    // What present sent: only the damage, or everything.
    enum class Shown : std::uint8_t { Damage, Everything };
    // Shows the surface: only the damage when there is some, the window
    // already shows the rest and everything was not asked for (`whole`
    // then sends the whole surface). Fails with the X server's error.
    Result<Shown> present(std::span<const PixelRect> damage, bool everything, bool whole);

    bool shared_memory() const { return shm_addr_ != nullptr; }
    std::pair<std::uint32_t, std::uint32_t> size() const { return {width_, height_}; }

private:
    Presenter() = default;
    std::uint32_t* words();
    void release_shm();
    void put(const PixelRect& r);
    // Takes the fence's reply: waiting for it, or only if it is already in.
    Status take_fence(bool wait);

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = 0;
    std::uint32_t gc_ = 0;
    std::uint8_t depth_ = 24;
    bool shm_available_ = false;
    std::uint32_t segment_ = 0;
    int shm_id_ = -1;
    void* shm_addr_ = nullptr;
    // The request sent after the last put from shared memory: its reply
    // proves the server has read the put.
    std::optional<xcb_get_input_focus_cookie_t> fence_;
    // Whether a put from shared memory has gone out with no fence after it.
    bool unfenced_ = false;
    std::vector<std::uint32_t> plain_;    // the surface without shared memory
    std::vector<std::uint32_t> scratch_;  // one rectangle's rows for a plain request
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    // Whether the window has been given the whole surface since the resize.
    bool shown_whole_ = false;
};

}  // namespace lithograph
