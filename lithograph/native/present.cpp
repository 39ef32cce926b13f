/*
 * Shows frames on an X11 window through XCB: with MIT-SHM when the server offers it and a segment
 * attaches, with plain PutImage requests otherwise. create checks the pixel format and makes a
 * graphics context, and resize sets up the surface, either a shared segment or a local vector.
 * After that, frames are drawn into surface, and present sends the whole surface or the damaged
 * rectangles. fence_ahead, collect and ready handle a request whose reply proves the server has
 * read shared memory, and ready must succeed before the surface is drawn into again.
 */
#include "lithograph/native/present.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lithograph {

namespace {

// Frees the error it is handed, which XCB allocated; a null error reports code 0.
std::string x_error(const char* what, xcb_generic_error_t* e) {
    std::string s = std::string(what) + " (X error " + std::to_string(e ? e->error_code : 0) + ")";
    std::free(e);
    return s;
}

}  // namespace

Result<std::unique_ptr<Presenter>> Presenter::create(xcb_connection_t* conn, xcb_window_t window, std::uint8_t depth) {
    using Created = Result<std::unique_ptr<Presenter>>;
    if (!conn || xcb_connection_has_error(conn)) return Created::fail("no usable X connection");
    // Pixels go as 32-bit words: the window's depth must be stored that way.
    bool words = false;
    // The surface holds one 32-bit word per pixel, so some pixmap format must store this depth at
    // 32 bits per pixel.
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(conn)); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth && it.data->bits_per_pixel == 32) words = true;
    if (!words)
        return Created::fail("the X server does not store depth " + std::to_string(depth) + " as 32-bit pixels");
    std::unique_ptr<Presenter> p(new Presenter());
    p->conn_ = conn;
    p->window_ = window;
    p->depth_ = depth;
    p->gc_ = xcb_generate_id(conn);
    // A checked request waits for the server, so a failed GC creation is reported here instead of
    // arriving later as an asynchronous error.
    if (auto* e = xcb_request_check(conn, xcb_create_gc_checked(conn, p->gc_, window, 0, nullptr)))
        return Created::fail(x_error("cannot draw on the editor window", e));
    // A reply only shows that the server has MIT-SHM; whether a segment attaches is learned in
    // resize.
    if (auto* r = xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr)) {
        p->shm_available_ = true;
        std::free(r);
    }
    return p;
}

Presenter::~Presenter() {
    release_shm();
    if (conn_ && gc_) xcb_free_gc(conn_, gc_);
    if (conn_) xcb_flush(conn_);
}

void Presenter::release_shm() {
    if (!shm_addr_) return;
    // Waits for the fence first, so the server is not reading the segment when it is detached.
    ready();
    xcb_shm_detach(conn_, segment_);
    xcb_flush(conn_);
    shmdt(shm_addr_);
    shm_addr_ = nullptr;
}

std::uint32_t* Presenter::words() { return shm_addr_ ? static_cast<std::uint32_t*>(shm_addr_) : plain_.data(); }

PixelView Presenter::surface() {
    // Rows are packed, so the stride is width * 4 bytes.
    return {reinterpret_cast<std::uint8_t*>(words()), width_, height_, std::size_t{width_} * 4};
}

Status Presenter::resize(std::uint32_t width, std::uint32_t height, double) {
    // The old segment no longer matches the new size.
    release_shm();
    width_ = width;
    height_ = height;
    // The new surface has never been shown, so the next present sends all of it.
    shown_whole_ = false;
    const std::size_t bytes = std::size_t{width} * height * 4;
    if (shm_available_) {
        // Shared memory: the server reads the buffer in place. If anything
        // about it fails, plain image requests still work.
        shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_id_ >= 0) {
            void* addr = shmat(shm_id_, nullptr, 0);
            // shmat answers (void*)-1, not null, on failure.
            if (addr != reinterpret_cast<void*>(-1)) {
                segment_ = xcb_generate_id(conn_);
                xcb_generic_error_t* e =
                    xcb_request_check(conn_, xcb_shm_attach_checked(conn_, segment_, static_cast<std::uint32_t>(shm_id_), 0));
                // A failed attach turns shared memory off for this presenter for good; the plain
                // buffer is used from then on.
                if (!e) {
                    shm_addr_ = addr;
                } else {
                    std::free(e);
                    shmdt(addr);
                    shm_available_ = false;
                }
            }
            // Marked for removal now: it goes when both sides detach.
            shmctl(shm_id_, IPC_RMID, nullptr);
            shm_id_ = -1;
        } else {
            shm_available_ = false;
        }
    }
    // Without a segment, the plain buffer is allocated and zeroed; with one, it is emptied.
    if (!shm_addr_) plain_.assign(std::size_t{width} * height, 0u);
    else plain_.clear();
    if (xcb_connection_has_error(conn_)) return Status::fail("the X connection broke");
    return ok_status();
}

void Presenter::fence_ahead() {
    // One fence covers every put sent before it: present sets unfenced_ and this clears it. No
    // second fence goes out while one is waiting.
    if (!unfenced_ || fence_) return;
    unfenced_ = false;
    // Any request with a reply would do. The server handles requests in order, so this reply means
    // every earlier put has been processed.
    fence_ = xcb_get_input_focus(conn_);
    xcb_flush(conn_);
}

void Presenter::collect() { take_fence(false); }

Status Presenter::ready() {
    // The server reads shared memory when it handles the put; the reply to
    // a request sent after it proves it has. Sent ahead, at the start of the
    // tick, it is normally in by the time the frame is drawn.
    fence_ahead();
    return take_fence(true);
}

Status Presenter::take_fence(bool wait) {
    if (!fence_) return ok_status();
    void* reply = nullptr;
    xcb_generic_error_t* e = nullptr;
    // If the reply is not in yet, collect gives up and keeps the cookie, while ready blocks for
    // it. Once a reply or error is taken, the cookie is dropped.
    if (!xcb_poll_for_reply(conn_, fence_->sequence, &reply, &e)) {
        if (!wait) return ok_status();
        reply = xcb_get_input_focus_reply(conn_, *fence_, &e);
    }
    fence_.reset();
    std::free(reply);
    if (e) return Status::fail(x_error("the X server failed", e));
    if (xcb_connection_has_error(conn_)) return Status::fail("the X connection broke");
    return ok_status();
}

void Presenter::put(const PixelRect& r) {
    if (shm_addr_) {
        xcb_shm_put_image(conn_, window_, gc_, static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_),
                          static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y), static_cast<std::uint16_t>(r.w),
                          static_cast<std::uint16_t>(r.h), static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                          depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
        return;
    }
    // A plain request carries the rectangle's rows, in bands that fit the
    // server's request size.
    const std::uint32_t max_words = xcb_get_maximum_request_length(conn_);
    // The maximum request length is counted in 4-byte words, less a margin of 64. For example,
    // 262143 words and a 1000-pixel-wide rectangle give bands of 262079 / 1000 = 262 rows.
    const std::uint32_t rows_per_band = std::max<std::uint32_t>(1, (max_words > 64 ? max_words - 64 : 1) / std::max(r.w, 1u));
    for (std::uint32_t y0 = 0; y0 < r.h; y0 += rows_per_band) {
        const std::uint32_t rows = std::min(rows_per_band, r.h - y0);
        scratch_.resize(std::size_t{r.w} * rows);
        // A rectangle's rows are not contiguous in the surface, so they are gathered into scratch_
        // first.
        for (std::uint32_t y = 0; y < rows; ++y)
            std::memcpy(scratch_.data() + std::size_t{y} * r.w, words() + std::size_t(r.y + y0 + y) * width_ + r.x,
                        std::size_t{r.w} * 4);
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(r.w),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(r.x),
                      static_cast<std::int16_t>(r.y + y0), 0, depth_, static_cast<std::uint32_t>(scratch_.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(scratch_.data()));
    }
}

Result<Presenter::Shown> Presenter::present(std::span<const PixelRect> damage, bool everything, bool whole) {
    // width_ stays 0 until the first resize.
    if (width_ == 0) return Result<Shown>::fail("the window's surface has no size yet");
    if (xcb_connection_has_error(conn_)) return Result<Shown>::fail("the X connection broke");
    const PixelRect all{0, 0, width_, height_};
    Shown shown = Shown::Everything;
    bool sent = true;
    // Damage alone is sent only if the window got a whole frame after the last resize. Otherwise
    // the whole surface goes out and shown_whole_ is set.
    if (!everything && shown_whole_ && !damage.empty()) {
        // The compositor clips damage to the frame; anything else is skipped.
        auto usable = [&](const PixelRect& r) {
            return r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= width_ && r.y + r.h <= height_;
        };
        // If every rectangle is unusable and whole is false, nothing is put, and sent stays false.
        sent = whole;
        if (whole) {
            put(all);
        } else {
            for (const PixelRect& r : damage)
                if (usable(r)) {
                    put(r);
                    sent = true;
                }
        }
        shown = Shown::Damage;
    } else {
        put(all);
        shown_whole_ = true;
    }
    // A fence is needed only when shared-memory data actually went out.
    if (shm_addr_ && sent) unfenced_ = true;
    xcb_flush(conn_);
    return shown;
}

}  // namespace lithograph
