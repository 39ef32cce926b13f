#pragma once
// Every picture of Kestrel's editor, as the art program draws it and the
// build compiles it in: X(symbol, file name, kind, size, layer).
//   Faceplate: size is the scale × 100 (the picture is 1000 × 330 × scale).
//   Knob: size is the side in pixels; layer 0 is the pointer, 1 to 4 the
//         body with its serrations turned by 0°, 1.5°, 3° and 4.5°. A knob's
//         picture depends on its pixel size only, so the 96-pixel images
//         serve both the small knob at 2.0 and the medium knob at 1.5.
//   Key: size is the side in pixels; layer 0 unlit, 1 lit.
//   Light: the same, for the lamp that shows held notes steering.
// The compiled-in bytes of an entry are kestrel_art_<symbol> up to
// kestrel_art_<symbol>_end.
#define KESTREL_ART_FILES(X) \
    X(faceplate_100, "faceplate@1.0.png", Faceplate, 100, 0) \
    X(faceplate_150, "faceplate@1.5.png", Faceplate, 150, 0) \
    X(faceplate_200, "faceplate@2.0.png", Faceplate, 200, 0) \
    X(knob_48_0, "knob-48-0.png", Knob, 48, 0) \
    X(knob_48_1, "knob-48-1.png", Knob, 48, 1) \
    X(knob_48_2, "knob-48-2.png", Knob, 48, 2) \
    X(knob_48_3, "knob-48-3.png", Knob, 48, 3) \
    X(knob_48_4, "knob-48-4.png", Knob, 48, 4) \
    X(knob_64_0, "knob-64-0.png", Knob, 64, 0) \
    X(knob_64_1, "knob-64-1.png", Knob, 64, 1) \
    X(knob_64_2, "knob-64-2.png", Knob, 64, 2) \
    X(knob_64_3, "knob-64-3.png", Knob, 64, 3) \
    X(knob_64_4, "knob-64-4.png", Knob, 64, 4) \
    X(knob_72_0, "knob-72-0.png", Knob, 72, 0) \
    X(knob_72_1, "knob-72-1.png", Knob, 72, 1) \
    X(knob_72_2, "knob-72-2.png", Knob, 72, 2) \
    X(knob_72_3, "knob-72-3.png", Knob, 72, 3) \
    X(knob_72_4, "knob-72-4.png", Knob, 72, 4) \
    X(knob_80_0, "knob-80-0.png", Knob, 80, 0) \
    X(knob_80_1, "knob-80-1.png", Knob, 80, 1) \
    X(knob_80_2, "knob-80-2.png", Knob, 80, 2) \
    X(knob_80_3, "knob-80-3.png", Knob, 80, 3) \
    X(knob_80_4, "knob-80-4.png", Knob, 80, 4) \
    X(knob_96_0, "knob-96-0.png", Knob, 96, 0) \
    X(knob_96_1, "knob-96-1.png", Knob, 96, 1) \
    X(knob_96_2, "knob-96-2.png", Knob, 96, 2) \
    X(knob_96_3, "knob-96-3.png", Knob, 96, 3) \
    X(knob_96_4, "knob-96-4.png", Knob, 96, 4) \
    X(knob_120_0, "knob-120-0.png", Knob, 120, 0) \
    X(knob_120_1, "knob-120-1.png", Knob, 120, 1) \
    X(knob_120_2, "knob-120-2.png", Knob, 120, 2) \
    X(knob_120_3, "knob-120-3.png", Knob, 120, 3) \
    X(knob_120_4, "knob-120-4.png", Knob, 120, 4) \
    X(knob_128_0, "knob-128-0.png", Knob, 128, 0) \
    X(knob_128_1, "knob-128-1.png", Knob, 128, 1) \
    X(knob_128_2, "knob-128-2.png", Knob, 128, 2) \
    X(knob_128_3, "knob-128-3.png", Knob, 128, 3) \
    X(knob_128_4, "knob-128-4.png", Knob, 128, 4) \
    X(knob_160_0, "knob-160-0.png", Knob, 160, 0) \
    X(knob_160_1, "knob-160-1.png", Knob, 160, 1) \
    X(knob_160_2, "knob-160-2.png", Knob, 160, 2) \
    X(knob_160_3, "knob-160-3.png", Knob, 160, 3) \
    X(knob_160_4, "knob-160-4.png", Knob, 160, 4) \
    X(key_30_0, "key-30-0.png", Key, 30, 0) \
    X(key_30_1, "key-30-1.png", Key, 30, 1) \
    X(key_45_0, "key-45-0.png", Key, 45, 0) \
    X(key_45_1, "key-45-1.png", Key, 45, 1) \
    X(key_60_0, "key-60-0.png", Key, 60, 0) \
    X(key_60_1, "key-60-1.png", Key, 60, 1) \
    X(light_30_0, "light-30-0.png", Light, 30, 0) \
    X(light_30_1, "light-30-1.png", Light, 30, 1) \
    X(light_45_0, "light-45-0.png", Light, 45, 0) \
    X(light_45_1, "light-45-1.png", Light, 45, 1) \
    X(light_60_0, "light-60-0.png", Light, 60, 0) \
    X(light_60_1, "light-60-1.png", Light, 60, 1)
