// kestrel_art_gen OUT_DIR FONT_FILE
// Draws every picture listed in kestrel/art_files.h into OUT_DIR as an 8-bit
// RGBA PNG, then writes OUT_DIR/art.S, which compiles them into the plug-in.
// The assembly file carries a digest of all the pictures, so that its object
// is rebuilt whenever any picture changes.
//
// Two more modes help whoever works on the art:
//   kestrel_art_gen --preview OUT.png FONT_FILE [SCALE]
//     the faceplate with its knobs and keys in place (scale 1.0 unless given);
//   kestrel_art_gen --check FONT_FILE
//     lists anything printed on top of anything else, at every scale, and
//     fails if there is any.
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "art.h"
#include "png.h"
#include "inspect.h"
#include "kestrel/art_files.h"

namespace {

enum class Kind { Faceplate, Knob, Key, Light };

struct Entry {
    const char* symbol;
    const char* file;
    Kind kind;
    int size;
    int layer;
};

#define KESTREL_ART_ENTRY(symbol, file, kind, size, layer) Entry{#symbol, file, Kind::kind, size, layer},
const Entry ENTRIES[] = {KESTREL_ART_FILES(KESTREL_ART_ENTRY)};
#undef KESTREL_ART_ENTRY

std::uint64_t fnv1a(const std::string& bytes, std::uint64_t h) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "kestrel_art_gen: %s\n", message.c_str());
    return 1;
}

int preview(int argc, char** argv) {
    if (argc != 4 && argc != 5) return fail("usage: kestrel_art_gen --preview OUT.png FONT_FILE [SCALE]");
    const double scale = argc == 5 ? std::atof(argv[4]) : 1.0;
    if (!(scale >= 0.25 && scale <= 4.0)) return fail(std::string("not a scale: ") + argv[4]);
    cairo_surface_t* s = kestrel_art::draw_preview(scale, argv[3]);
    if (!s || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return fail("could not draw the preview");
    const cairo_status_t st = cairo_surface_write_to_png(s, argv[2]);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) return fail(std::string("could not write ") + argv[2]);
    cairo_debug_reset_static_data();
    return 0;
}

int check(int argc, char** argv) {
    if (argc != 3) return fail("usage: kestrel_art_gen --check FONT_FILE");
    std::size_t problems = 0;
    for (double scale : {1.0, 1.5, 2.0}) {
        for (const std::string& p : kestrel_art::faceplate_collisions(scale, argv[2])) {
            std::fprintf(stderr, "%s\n", p.c_str());
            ++problems;
        }
    }
    cairo_debug_reset_static_data();
    return problems == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--preview") return preview(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "--check") return check(argc, argv);
    if (argc != 3) return fail("usage: kestrel_art_gen OUT_DIR FONT_FILE");
    const std::string out = argv[1];
    const std::string font = argv[2];
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    std::ostringstream as;
    for (const Entry& e : ENTRIES) {
        cairo_surface_t* s = nullptr;
        switch (e.kind) {
            case Kind::Faceplate: s = kestrel_art::draw_faceplate(e.size / 100.0, font); break;
            case Kind::Knob: s = kestrel_art::draw_knob(e.size, e.layer); break;
            case Kind::Key: s = kestrel_art::draw_key(e.size, e.layer); break;
            case Kind::Light: s = kestrel_art::draw_light(e.size, e.layer); break;
        }
        if (!s || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return fail(std::string("could not draw ") + e.file);
        const std::string path = out + "/" + e.file;
        std::string error;
        const bool written = kestrel_art::write_rgba_png(s, path, error);
        cairo_surface_destroy(s);
        if (!written) return fail("could not write " + path + ": " + error);
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        digest = fnv1a(bytes, digest);
        const std::string sym = std::string("kestrel_art_") + e.symbol;
        as << "    .section .rodata." << sym << ",\"a\",@progbits\n"
           << "    .balign 16\n"
           << "    .globl " << sym << "\n    .hidden " << sym << "\n    .type " << sym << ", @object\n"
           << sym << ":\n"
           << "    .incbin \"" << path << "\"\n"
           << "    .globl " << sym << "_end\n    .hidden " << sym << "_end\n"
           << sym << "_end:\n"
           << "    .byte 0\n";
    }
    as << "    .section .note.GNU-stack,\"\",@progbits\n";
    char head[64];
    std::snprintf(head, sizeof head, "# pictures digest %016llx\n", static_cast<unsigned long long>(digest));
    std::ofstream f(out + "/art.S", std::ios::trunc);
    f << head << as.str();
    f.close();
    if (!f) return fail("could not write " + out + "/art.S");
    cairo_debug_reset_static_data();
    return 0;
}
